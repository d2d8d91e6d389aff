// Base64 of the standard alphabet with required padding, strict enough that one text has one
// meaning. The checks run in this order and the first that fails gives the error:
//   1. Every byte is in the alphabet or is '='. The first that is not (a '-', '_', space, line
//      break, byte >= 0x80, ...) gives "Invalid symbol {byte as a decimal number}, offset {n}.".
//      Foreign bytes come first so that "Zm8=\n" blames the line break, not the '='.
//   2. '=' only in the run that ends the text. The first '=' before a data symbol gives
//      "Invalid symbol 61, offset {n}." ("Zg==Zg==" at offset 2).
//   3. The length is a multiple of 4; missing padding ends up here too ("Zg" has length 2).
//      Else "Invalid input length: {length}".
//   4. At most two '=' end the text, as every group holds at least one byte. Else
//      "Invalid padding" ("Z===", "Zm9v====").
//   5. The bits of the last data symbol that reach past the last byte are zero, so that no two
//      texts decode to the same bytes. Else "Invalid last symbol {byte}, offset {n}.".
#include <array>
#include <cstdint>
#include <string>

#include "facilities/updater/signature.h"

namespace kestrelbox {
namespace {

constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> make_symbol_values() {
  std::array<int, 256> values{};
  values.fill(kNotInAlphabet);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return values;
}

constexpr std::array<int, 256> kSymbolValues = make_symbol_values();

int symbol_value(char c) {
  return kSymbolValues[static_cast<unsigned char>(c)];
}

// The byte is named by its decimal value, so that bytes that do not print stay readable.
std::string symbol_error(const char* what, char byte, std::size_t offset) {
  return what + std::to_string(static_cast<unsigned char>(byte)) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  std::size_t data_end = text.size();
  while (data_end > 0 && text[data_end - 1] == '=') --data_end;

  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=' && symbol_value(text[i]) == kNotInAlphabet)
      return Error{symbol_error("Invalid symbol ", text[i], i)};
  }
  std::size_t misplaced_padding = text.substr(0, data_end).find('=');
  if (misplaced_padding != std::string_view::npos)
    return Error{symbol_error("Invalid symbol ", '=', misplaced_padding)};
  if (text.size() % 4 != 0) return Error{"Invalid input length: " + std::to_string(text.size())};
  if (text.size() - data_end > 2) return Error{"Invalid padding"};

  std::string out;
  out.reserve(data_end / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xff));
    }
  }
  // Leftover bits (2 or 4 of them) belong to the last symbol and must be zero.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    std::size_t last = data_end - 1;
    return Error{symbol_error("Invalid last symbol ", text[last], last)};
  }
  return out;
}

}  // namespace kestrelbox
