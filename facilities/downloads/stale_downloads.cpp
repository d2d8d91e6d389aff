/*
 * Lists the folder once, sorts each name into one of three kinds and removes what that kind's test
 * finds abandoned: a free lock for a temporary, a missing temporary for a companion, no open
 * descriptor found for a GIO file. Other names are left alone. A file that its test cannot open or
 * examine is kept.
 */
#include "facilities/downloads/stale_downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "facilities/downloads/download_folder.h"

namespace kestrelbox {
namespace {

constexpr std::string_view kGioTemporaryPrefix = ".goutputstream-";
constexpr std::size_t kNamePartLength = 6;
// The engine renames the finished bytes over our temporary a moment before its owner takes it;
// such a file is unlocked but not stale.
constexpr std::time_t kFinishedGraceSeconds = 10;

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  return names;
}

bool is_temporary_name(std::string_view name) {
  const std::string_view prefix = kTemporaryDownloadPrefix;
  return name.starts_with(prefix) && name.size() == prefix.size() + kNamePartLength;
}

bool is_companion_name(std::string_view name) {
  return name.ends_with(kEngineDownloadSuffix) &&
         is_temporary_name(
             name.substr(0, name.size() - std::string_view(kEngineDownloadSuffix).size()));
}

// Nobody holds its lock: the process that made it has ended.
bool is_abandoned_temporary(const std::string& path) {
  // A symbolic link fails to open here, and a FIFO does not block; S_ISREG below drops whatever
  // else is no regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  // An empty file gets no grace, as it holds no finished bytes; one with content stays at 10
  // seconds since its last change and goes at 11.
  const bool abandoned =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      (info.st_size == 0 || std::time(nullptr) - info.st_ctime > kFinishedGraceSeconds);
  ::close(fd);
  return abandoned;
}

// Whether any process this user can see has the file open.
bool open_anywhere(const struct stat& file) {
  for (const std::string& pid : names_in("/proc")) {
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    for (const std::string& fd : names_in(fds)) {
      // stat follows the /proc link to the open file itself, so device and inode match under
      // whatever name it was opened.
      struct stat info {};
      if (fd[0] != '.' && ::stat((fds + "/" + fd).c_str(), &info) == 0 &&
          info.st_dev == file.st_dev && info.st_ino == file.st_ino)
        return true;
    }
  }
  return false;
}

bool is_abandoned_gio_temporary(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !open_anywhere(info);
}

}  // namespace

std::vector<std::string> remove_stale_downloads(const std::string& folder) {
  std::vector<std::string> removed;
  const std::vector<std::string> names = names_in(folder);
  auto remove = [&](const std::string& name) {
    if (::unlink((folder + "/" + name).c_str()) == 0) removed.push_back(name);
  };
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (is_temporary_name(name)) {
      if (!is_abandoned_temporary(path)) continue;
      remove(name);
      // A companion listed before its temporary was kept and goes here; for one listed after, the
      // later unlink fails, so it is not reported twice.
      remove(name + kEngineDownloadSuffix);
    } else if (is_companion_name(name)) {
      // Our temporary exists for as long as its download runs.
      const std::string temporary =
          path.substr(0, path.size() - std::string_view(kEngineDownloadSuffix).size());
      // Only ENOENT shows that the temporary is gone; any other error keeps the companion.
      if (::access(temporary.c_str(), F_OK) != 0 && errno == ENOENT) remove(name);
    } else if (std::string_view(name).starts_with(kGioTemporaryPrefix) &&
               is_abandoned_gio_temporary(path)) {
      remove(name);
    }
  }
  return removed;
}

}  // namespace kestrelbox
