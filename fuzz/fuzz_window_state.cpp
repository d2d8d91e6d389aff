// The window-state file: any text is records or a failure text, and records written out read
// back as the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "facilities/window_state/window_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kestrelbox::Result<kestrelbox::WindowRecords> records = kestrelbox::parse_window_records(text);
  if (!records) {
    if (records.error().empty()) std::abort();
    return 0;
  }
  const std::string written = kestrelbox::window_records_text(*records);
  kestrelbox::Result<kestrelbox::WindowRecords> again = kestrelbox::parse_window_records(written);
  if (!again || *again != *records) std::abort();
  if (kestrelbox::window_records_text(*again) != written) std::abort();
  return 0;
}
