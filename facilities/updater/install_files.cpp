#include "facilities/updater/install_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/system.h"

namespace kestrelbox {

std::vector<std::string> install_locations(const std::string& target) {
  std::vector<std::string> locations;
  const char* tmpdir = std::getenv("TMPDIR");
  locations.push_back(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");

  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative value is ignored, as the XDG rules ask, and the home folder is used instead.
  if (cache != nullptr && cache[0] == '/') {
    locations.push_back(cache);
  } else if (const auto home = home_directory()) {
    locations.push_back(*home + "/.cache");
  }

  const std::string parent = std::filesystem::path(target).parent_path().string();
  // A bare file name has no parent part, so the current directory stands for it.
  locations.push_back(parent.empty() ? "." : parent);
  return locations;
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

Status write_file_copy(const std::string& path, const UpdateFile& file) {
  // O_EXCL refuses an existing name, a link included.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Error{os_error_text(errno)};
  Status copied = file.copy_to(fd);
  // A close error counts only when the copy succeeded; otherwise the earlier error is kept.
  if (::close(fd) != 0 && copied) return Error{os_error_text(errno)};
  return copied;
}

}  // namespace kestrelbox
