#pragma once
// Text taken from outside: made valid UTF-8, or compared without regard to ASCII case.
#include <string>
#include <string_view>

namespace kestrelbox {

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Lower-cases ASCII letters only, as header names and URL schemes are compared.
std::string ascii_lower(std::string text);

}  // namespace kestrelbox
