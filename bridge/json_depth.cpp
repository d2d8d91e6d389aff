/*
 * Scans the text once, byte by byte, passing over string contents, and keeps one count of open
 * arrays and objects without matching the kinds of bracket.
 */
#include "bridge/json_depth.h"

#include <string>

namespace kestrelbox {

Status check_json_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // The 512th open level passes and the 513th fails.
        if (++depth > kMaxJsonDepth) {
          return Error{"JSON nested deeper than " + std::to_string(kMaxJsonDepth) +
                       " levels at byte " + std::to_string(i)};
        }
        break;
      case ']':
      case '}':
        // A stray closer at depth zero must not wrap the unsigned count.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace kestrelbox
