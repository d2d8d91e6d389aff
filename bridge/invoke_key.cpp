/*
 * Makes random keys as printable text and compares them without stopping at the first difference.
 * Random bytes come from getrandom, or from /dev/urandom when that fails, and the encoder turns
 * them into characters; if both sources fail the process ends.
 */
#include "bridge/invoke_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kestrelbox {
namespace {

constexpr char kZ85Alphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
constexpr std::size_t kKeyBytes = 16;

bool fill_from_getrandom(unsigned char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = getrandom(buffer + filled, size - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
    // filled.
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

bool fill_from_urandom(unsigned char* buffer, std::size_t size) {
  std::ifstream source("/dev/urandom", std::ios::binary);
  return static_cast<bool>(
      source.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size)));
}

}  // namespace

std::string z85_encode(const std::string& data) {
  if (data.size() % 4 != 0) return {};
  std::string encoded;
  encoded.reserve(data.size() / 4 * 5);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      value = value * 256 + static_cast<unsigned char>(data[i + k]);
    }
    char group[5];
    // Digits come out lowest first, so the group is filled from its end: the bytes 0, 0, 1, 0 make
    // 256 = 3 * 85 + 1, written "00031".
    for (int k = 4; k >= 0; --k) {
      group[k] = kZ85Alphabet[value % 85];
      value /= 85;
    }
    encoded.append(group, 5);
  }
  return encoded;
}

std::string make_invoke_key() {
  unsigned char buffer[kKeyBytes];
  if (!fill_from_getrandom(buffer, kKeyBytes) && !fill_from_urandom(buffer, kKeyBytes)) {
    // Without randomness any page could guess the key; there is no safe way to go on.
    std::fputs("no system random source for the invoke key\n", stderr);
    // Ends at once, without running destructors or exit handlers.
    std::_Exit(101);  // a fatal start-up error, like the others
  }
  return z85_encode(std::string(reinterpret_cast<const char*>(buffer), kKeyBytes));
}

bool invoke_key_matches(const std::string& expected, const std::string& presented) {
  // The key's length is public (always 20); only its content must not leak through timing.
  if (expected.size() != presented.size()) return false;
  // Collects the differing bits of every position; volatile keeps the compiler from turning the
  // loop into one that exits early.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference = difference | static_cast<unsigned char>(expected[i] ^ presented[i]);
  }
  return difference == 0;
}

}  // namespace kestrelbox
