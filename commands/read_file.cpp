#include "commands/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/system.h"
#include "bridge/byte_list.h"
#include "commands/pending_files.h"

namespace kestrelbox {

namespace {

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

Result<std::string> read_shared_file(const std::string& path) {
  // Only files handed over on the command line may leave the machine through the page.
  Result<std::string> shared = shared_file_path(path);
  if (!shared) return Error{read_failure(shared.error())};
  Result<std::string> content = read_whole_file(*shared);
  if (!content) return Error{read_failure(content.error())};
  return content;
}

Result<std::string> read_file_bytes_json(const std::string& path) {
  Result<std::string> content = read_shared_file(path);
  if (!content) return content;
  return bytes_to_json_array(*content);
}

}  // namespace kestrelbox
