#include "facilities/downloads/download_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "bridge/system.h"
#include "facilities/downloads/download_name.h"

namespace kestrelbox {
namespace {

// Past this many taken names something else is wrong; the download fails rather than loop.
constexpr int kMaxNumberedNames = 10000;
// What a download would get from a usual umask; the temporary file starts private.
constexpr mode_t kDownloadMode = 0644;

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Atomic "rename unless the target exists"; file systems without RENAME_NOREPLACE get a hard
// link, which fails on an existing name just the same, and the old name is dropped after.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string download_folder(const std::string& configured, const std::string& home) {
  const std::string folder = without_trailing_slashes(configured);
  if (!folder.empty() && folder != without_trailing_slashes(home)) return folder;
  return without_trailing_slashes(home) + "/Downloads";
}

Status ensure_folder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Error{"cannot create the download folder " + folder + ": " + error.message()};
  return {};
}

Result<std::string> create_temporary_download(const std::string& folder) {
  std::string path = folder + "/" + kTemporaryDownloadPrefix + "XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return Error{"cannot create a file in " + folder + ": " + os_error_text(errno)};
  ::fchmod(fd, kDownloadMode);
  ::close(fd);
  return path;
}

Result<std::string> place_download(const std::string& temporary, const std::string& folder,
                                   const std::string& name) {
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    const std::string target = folder + "/" + numbered_file_name(name, n);
    const int error = rename_no_replace(temporary, target);
    if (error == 0) return target;
    if (error != EEXIST) return Error{"cannot save " + target + ": " + os_error_text(error)};
  }
  return Error{"cannot save " + name + ": too many files of that name in " + folder};
}

void discard_download(const std::string& temporary) {
  if (!temporary.empty()) ::unlink(temporary.c_str());
}

}  // namespace kestrelbox
