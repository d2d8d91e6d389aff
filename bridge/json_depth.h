#pragma once
// A bound on the nesting of JSON taken from outside. Parsed values are copied, compared,
// printed and freed by recursive code, so a text nested tens of thousands deep would exhaust
// the stack; real calls nest a handful of levels.
#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace kestrelbox {

inline constexpr std::size_t kMaxJsonDepth = 512;

// Fails with "JSON nested deeper than 512 levels at byte {n}" when arrays and objects open
// inside each other more than kMaxJsonDepth times; any other text passes, valid or not, and is
// left to the parser to judge.
Status check_json_depth(std::string_view text);

}  // namespace kestrelbox
