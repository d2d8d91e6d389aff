/*
 * Creates temporary files and folders that remove themselves, and sweeps up those left behind by a
 * process that ended early. A named item holds an flock for as long as its LockedTemp lives, and
 * the kernel drops that lock when the owning process dies. The sweep relies on this: it removes an
 * item only if it can take the lock itself. Names tie the two sides together, since a maker's
 * prefix and random part are what the sweep looks for.
 */
#include "facilities/updater/update_temp.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/system.h"
#include "facilities/updater/install_files.h"

namespace kestrelbox {
namespace {

// A sweep of another instance may remove a new name before its maker has locked it; the maker
// then finds it gone and takes another name.
constexpr int kCreateAttempts = 3;
// Must equal the number of X characters in the templates below, or the sweep would not recognise
// the names made from them.
constexpr std::size_t kRandomPartSize = 6;

// Locked by this descriptor and still linked where it was made.
bool lock_new(int fd) {
  struct stat info {};
  // The link count is read after locking, because a sweep may have removed the name just before.
  // Once the lock is held with a link remaining, another sweep cannot take the item.
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

// With the prefix "p-", "p-a1B2c3" matches, while "p-a1B2c" and "p-a1B2c_" do not.
bool has_exact_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomPartSize) return false;
  const std::string_view random = name.substr(prefix.size());
  return std::all_of(random.begin(), random.end(), [](char c) { return g_ascii_isalnum(c); });
}

// Removes `path` when it is what its name says, ours, and unlocked; true when it did.
bool remove_if_stale(const std::string& path, bool folder) {
  struct stat named {};
  // lstat does not follow links, so a symbolic link is seen as itself and fails the type check
  // below.
  if (::lstat(path.c_str(), &named) != 0 || named.st_uid != ::geteuid()) return false;
  if (folder ? !S_ISDIR(named.st_mode) : !S_ISREG(named.st_mode)) return false;
  // The name may change hands between lstat and open: O_NOFOLLOW refuses a link put there, and
  // O_NONBLOCK keeps a FIFO from hanging the sweep.
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return false;
  // Device and inode are compared with the earlier lstat, to confirm that the item opened is the
  // one whose owner and type were checked.
  struct stat opened {};
  // The lock is held while removing, so a maker that locks later sees its name gone.
  const bool stale = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
                     opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  if (stale) {
    if (folder) {
      remove_tree(path);
    } else {
      ::unlink(path.c_str());
    }
  }
  ::close(fd);
  return stale;
}

std::string folder_of_real_file(const std::string& target) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
  // A target that does not resolve gives an empty string, which update_temp_folders leaves out.
  if (!real) return {};
  return std::filesystem::path(real.get()).parent_path().string();
}

}  // namespace

Result<LockedTemp> LockedTemp::create_file(const std::string& folder, std::string_view prefix) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string path = folder + "/" + std::string(prefix) + "XXXXXX";
    // Replaces the X characters in place, so `path` then holds the real name. A failure here
    // returns at once; only losing the new item to a sweep leads to another attempt.
    const int fd = g_mkstemp_full(path.data(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error{os_error_text(errno)};
    if (lock_new(fd)) return LockedTemp(fd, std::move(path), false);
    ::close(fd);
  }
  return Error{os_error_text(EEXIST)};
}

Result<LockedTemp> LockedTemp::create_folder(const std::string& location, std::string_view prefix) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string path = location + "/" + std::string(prefix) + "XXXXXX";
    if (g_mkdtemp_full(path.data(), 0700) == nullptr) return Error{os_error_text(errno)};
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Saved first because rmdir may overwrite errno.
      const int error_number = errno;
      ::rmdir(path.c_str());
      return Error{os_error_text(error_number)};
    }
    if (lock_new(fd)) return LockedTemp(fd, std::move(path), true);
    ::close(fd);
  }
  return Error{os_error_text(EEXIST)};
}

Result<LockedTemp> LockedTemp::create_unnamed_file(const std::string& folder,
                                                   std::string_view prefix) {
  // A file without a name cannot be found by a sweep, so it needs no lock, and its empty path
  // tells release() there is nothing to unlink. If the open fails, a named file is tried instead.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return LockedTemp(fd, std::string(), false);
  return create_file(folder, prefix);
}

LockedTemp::LockedTemp(LockedTemp&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), folder_(other.folder_) {
  // A moved-from string need not be empty, and a path left in `other` would make its destructor
  // delete the item now owned here.
  other.path_.clear();
}

LockedTemp& LockedTemp::operator=(LockedTemp&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
    folder_ = other.folder_;
  }
  return *this;
}

LockedTemp::~LockedTemp() {
  release();
}

// Removes the name before closing the descriptor, so a named item stays locked until it is gone.
// Calling it again does nothing.
void LockedTemp::release() {
  if (!path_.empty()) {
    if (folder_) {
      remove_tree(path_);
    } else {
      ::unlink(path_.c_str());
    }
    path_.clear();
  }
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::vector<std::string> update_temp_folders(const std::string& target) {
  std::vector<std::string> folders = install_locations(target);
  const std::string real_folder = folder_of_real_file(target);
  if (!real_folder.empty()) folders.push_back(real_folder);
  // Keeps the first of any duplicates and the order: {A, B, A} becomes {A, B}.
  std::vector<std::string> unique;
  for (std::string& folder : folders) {
    if (std::find(unique.begin(), unique.end(), folder) == unique.end())
      unique.push_back(std::move(folder));
  }
  return unique;
}

std::vector<std::string> remove_stale_update_files(const std::vector<std::string>& folders) {
  std::vector<std::string> removed;
  for (const std::string& folder : folders) {
    const auto close_dir = [](DIR* open) { ::closedir(open); };
    std::unique_ptr<DIR, decltype(close_dir)> dir(::opendir(folder.c_str()), close_dir);
    // A folder that cannot be opened is skipped, so one missing location does not stop the sweep.
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      const bool file = has_exact_name(name, kUpdateFilePrefix);
      if (!file && !has_exact_name(name, kPackageFolderPrefix)) continue;
      std::string path = folder + "/" + std::string(name);
      // The prefix that matched decides whether a file or a folder is expected; an entry of the
      // other type is left alone.
      if (remove_if_stale(path, !file)) removed.push_back(std::move(path));
    }
  }
  return removed;
}

}  // namespace kestrelbox
