#include "facilities/updater/install_files.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bridge/system.h"

namespace kestrelbox {

std::vector<std::string> install_locations(const std::string& target) {
  std::vector<std::string> locations;
  const char* tmpdir = std::getenv("TMPDIR");
  locations.push_back(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");

  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') {
    locations.push_back(cache);
  } else if (const auto home = home_directory()) {
    locations.push_back(*home + "/.cache");
  }

  const std::string parent = std::filesystem::path(target).parent_path().string();
  locations.push_back(parent.empty() ? "." : parent);
  return locations;
}

Result<std::string> make_temp_directory(const std::string& location, const std::string& prefix) {
  std::string path = location + "/" + prefix + "XXXXXX";
  if (g_mkdtemp_full(path.data(), 0700) == nullptr) return Error{os_error_text(errno)};
  return path;
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

Status write_file_bytes(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error{os_error_text(errno)};
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      return Error{os_error_text(error_number)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return Error{os_error_text(errno)};
  return {};
}

}  // namespace kestrelbox
