// The byte-list encoder against a plain reference: decimal numbers joined by commas.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/byte_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string reference = "[";
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) reference += ',';
    reference += std::to_string(static_cast<unsigned>(data[i]));
  }
  reference += ']';
  const std::string encoded =
      kestrelbox::bytes_to_json_array(std::string_view(reinterpret_cast<const char*>(data), size));
  if (encoded != reference) std::abort();
  return 0;
}
