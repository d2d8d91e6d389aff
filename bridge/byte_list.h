#pragma once
#include <string>
#include <string_view>

namespace kestrelbox {

// Bytes as a JSON array of numbers: "[b0,b1,...]" without blanks; "[]" for no bytes.
std::string bytes_to_json_array(std::string_view bytes);

}  // namespace kestrelbox
