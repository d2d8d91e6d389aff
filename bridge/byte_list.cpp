#include "bridge/byte_list.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kestrelbox {
namespace {

// Each byte's decimal text followed by a comma, padded to four bytes so that every entry
// can be copied with one fixed-size store.
struct ByteText {
  char text[4];
  std::uint8_t length;
};

constexpr std::array<ByteText, 256> make_byte_texts() {
  std::array<ByteText, 256> table{};
  for (int value = 0; value < 256; ++value) {
    ByteText& entry = table[value];
    char digits[3] = {};
    int count = 0;
    int rest = value;
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    for (int i = 0; i < count; ++i) entry.text[i] = digits[count - 1 - i];
    entry.text[count] = ',';
    entry.length = static_cast<std::uint8_t>(count + 1);
  }
  return table;
}

constexpr std::array<ByteText, 256> kByteTexts = make_byte_texts();

}  // namespace

std::string bytes_to_json_array(std::string_view bytes) {
  if (bytes.empty()) return "[]";
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t count = bytes.size();

  // "[" plus every "digits," entry; the last comma becomes "]".
  std::size_t size = 1;
  for (std::size_t i = 0; i < count; ++i) size += kByteTexts[data[i]].length;

  // Three bytes of slack let the last entry be stored with the same four-byte copy.
  std::string out;
  out.resize(size + 3);
  char* cursor = out.data();
  *cursor++ = '[';
  for (std::size_t i = 0; i < count; ++i) {
    const ByteText& entry = kByteTexts[data[i]];
    std::memcpy(cursor, entry.text, 4);
    cursor += entry.length;
  }
  out[size - 1] = ']';
  out.resize(size);
  return out;
}

}  // namespace kestrelbox
