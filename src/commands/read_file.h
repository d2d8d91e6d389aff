#pragma once
#include <string>
#include <string_view>

#include "bridge/result.h"

namespace kestrelbox {

// "[b0,b1,...]" without blanks; "[]" for no bytes.
std::string bytes_to_json_array(std::string_view bytes);

// The JSON array of a shared file's bytes, or "Failed to read file: {}".
Result<std::string> read_file_bytes_json(const std::string& path);

// "{description} (os error {number})".
std::string os_error_text(int error_number);

}  // namespace kestrelbox
