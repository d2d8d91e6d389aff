// UTF-8 repair: the result is always valid, valid text is left alone, repair is idempotent, and
// each bad byte costs at most one replacement character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "fuzz/utf8_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string repaired = kestrelbox::utf8_lossy(input);
  if (!is_valid_utf8(repaired)) std::abort();
  if (is_valid_utf8(input) && repaired != input) std::abort();
  if (kestrelbox::utf8_lossy(repaired) != repaired) std::abort();
  if (repaired.size() > input.size() * 3) std::abort();
  return 0;
}
