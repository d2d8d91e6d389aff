#include "facilities/downloads/download_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/system.h"
#include "facilities/downloads/download_name.h"

namespace kestrelbox {
namespace {

// Past this many taken names something else is wrong; the download fails rather than loop.
constexpr int kMaxNumberedNames = 10000;
constexpr int kNameAttempts = 100;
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

Error creation_error(const std::string& folder) {
  return Error{"cannot create a file in " + folder + ": " + os_error_text(errno)};
}

// The six characters mkstemp would put in place of its X's.
std::string random_name_part() {
  static constexpr char kCharacters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string part;
  for (int i = 0; i < 6; ++i) part += kCharacters[g_random_int_range(0, sizeof kCharacters - 1)];
  return part;
}

// For file systems without unnamed files: locked a moment after its name appears.
Result<TemporaryDownload> create_named_temporary(const std::string& folder) {
  std::string path = folder + "/" + kTemporaryDownloadPrefix + "XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return creation_error(folder);
  ::flock(fd, LOCK_EX);
  ::fchmod(fd, kDownloadMode);
  return TemporaryDownload{.path = std::move(path), .lock = fd};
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

Result<TemporaryDownload> create_temporary_download(const std::string& folder) {
  // Unnamed until locked, so that the sweep of another process starting now cannot take it for
  // one left behind.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kDownloadMode);
  if (fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return creation_error(folder);
    return create_named_temporary(folder);
  }
  ::flock(fd, LOCK_EX);
  ::fchmod(fd, kDownloadMode);
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = folder + "/" + kTemporaryDownloadPrefix + random_name_part();
    if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return TemporaryDownload{.path = std::move(path), .lock = fd};
    if (errno != EEXIST) break;
  }
  Error failed = creation_error(folder);
  ::close(fd);
  return failed;
}

void release_temporary_download(TemporaryDownload& temporary) {
  if (temporary.lock >= 0) ::close(temporary.lock);
  temporary.lock = -1;
}

Result<int> create_download_companion(const TemporaryDownload& temporary) {
  const std::string path = temporary.path + kEngineDownloadSuffix;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDownloadMode);
  if (fd < 0) return Error{"cannot create " + path + ": " + os_error_text(errno)};
  return fd;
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
  if (temporary.empty()) return;
  ::unlink(temporary.c_str());
  ::unlink((temporary + kEngineDownloadSuffix).c_str());
}

}  // namespace kestrelbox
