#include "src/commands/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "src/commands/pending_files.h"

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

const char* error_description(int error_number) {
  const char* description = ::strerrordesc_np(error_number);
  return description != nullptr ? description : "Unknown error";
}

std::string read_failure(const std::string& reason) {
  return "Failed to read file: " + reason;
}

// Reads the whole file; the size from fstat is only a first guess, the loop reads to the end.
Result<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{os_error_text(errno)};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error_number = errno;
    ::close(fd);
    return Error{os_error_text(error_number)};
  }
  std::string content;
  std::size_t filled = 0;
  content.resize(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1);
  while (true) {
    if (filled == content.size()) content.resize(content.size() * 2);
    const ssize_t got = ::read(fd, content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      return Error{os_error_text(error_number)};
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  content.resize(filled);
  return content;
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(error_description(error_number)) + " (os error " +
         std::to_string(error_number) + ")";
}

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

Result<std::string> read_file_bytes_json(const std::string& path) {
  // Only files handed over on the command line may leave the machine through the page.
  if (!is_shared_path(path)) return Error{read_failure(path + " was not shared with --share")};
  Result<std::string> content = read_whole_file(path);
  if (!content) return Error{read_failure(content.error())};
  return bytes_to_json_array(*content);
}

}  // namespace kestrelbox
