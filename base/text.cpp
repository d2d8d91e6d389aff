/*
 * Validates UTF-8 one sequence at a time. The repair first scans for a fault and copies valid text
 * whole; otherwise it keeps the valid prefix and rebuilds from the first bad byte. A rejected
 * piece is at least one byte long, so the scan always advances.
 */
#include "base/text.h"

namespace kestrelbox {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the length of the
// longest prefix that could have started one (at least 1).
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  // Only the second byte's range varies with the lead: the tighter bounds refuse overlong forms
  // (e0, f0), surrogates (ed) and values above U+10FFFF (f4).
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return 0;
    unsigned char c = byte(i + k);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)) return 0;
    // For e2 82 41, bad reaches 2 before 41 is refused: one replacement covers e2 82, and 41 is
    // then read afresh as "A".
    bad = k + 1;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view text) {
  std::size_t bad = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = utf8_sequence(text, i, bad);
    if (length == 0) break;
    i += length;
  }
  if (i == text.size()) return std::string(text);

  std::string out;
  out.reserve(text.size() + 8);
  out.append(text, 0, i);
  while (i < text.size()) {
    std::size_t length = utf8_sequence(text, i, bad);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace kestrelbox
