/*
 * Walks the text one sequence at a time: the lead byte sets the length and the second byte's
 * range, and the first mismatch returns false; empty text is valid.
 */
#pragma once
// A plain, table-driven UTF-8 check (well-formed byte sequences as the Unicode Standard lists
// them) that the fuzz targets hold the code's output against.
#include <cstddef>
#include <string_view>

inline bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  auto in = [](unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
  };
  while (i < text.size()) {
    const unsigned char c = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (c < 0x80) {
      length = 1;
    } else if (in(c, 0xc2, 0xdf)) {
      length = 2;
    } else if (c == 0xe0) {
      // A lower second byte would be an overlong form: e0 80 80 would spell U+0000.
      length = 3, low = 0xa0;
    } else if (in(c, 0xe1, 0xec) || in(c, 0xee, 0xef)) {
      length = 3;
    } else if (c == 0xed) {
      // ed a0 80 would be U+D800, a surrogate.
      length = 3, high = 0x9f;
    } else if (c == 0xf0) {
      length = 4, low = 0x90;
    } else if (in(c, 0xf1, 0xf3)) {
      length = 4;
    } else if (c == 0xf4) {
      length = 4, high = 0x8f;
    } else {
      return false;
    }
    // Tested before the reads below, which would otherwise run past a truncated sequence.
    if (i + length > text.size()) return false;
    if (length > 1 && !in(at(i + 1), low, high)) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!in(at(i + k), 0x80, 0xbf)) return false;
    }
    i += length;
  }
  return true;
}
