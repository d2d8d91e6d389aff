#pragma once
#include <string>
#include <string_view>

namespace kestrelbox {

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace kestrelbox
