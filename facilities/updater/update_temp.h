#pragma once
// The updater's temporary files and folders. Each is locked (flock) for as long as the process
// that made it holds it open: the lock, not a pid or an age, is what tells a leftover of a killed
// run from the work of an instance still running, since the kernel drops it when its holder dies.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrelbox {

// The new program beside the one it replaces, and a download that has to have a name.
inline constexpr std::string_view kUpdateFilePrefix = ".kestrelbox-update-";
// The Debian package's folder.
inline constexpr std::string_view kPackageFolderPrefix = "kestrelbox-update-deb-";

// A locked temporary file or folder, removed (a folder with its content) and unlocked when
// dropped, unless its name was handed on with `forget_path`.
class LockedTemp {
 public:
  // `{folder}/{prefix}XXXXXX` (6 random alphanumerics), a new 0600 file opened for reading and
  // writing; the os error text on failure.
  static Result<LockedTemp> create_file(const std::string& folder, std::string_view prefix);
  // `{location}/{prefix}XXXXXX`, a new 0700 folder.
  static Result<LockedTemp> create_folder(const std::string& location, std::string_view prefix);
  // A 0600 file without a name in `folder` where its filesystem allows (nothing is left behind
  // however the process ends), else as `create_file`.
  static Result<LockedTemp> create_unnamed_file(const std::string& folder, std::string_view prefix);

  LockedTemp(LockedTemp&& other) noexcept;
  LockedTemp& operator=(LockedTemp&& other) noexcept;
  LockedTemp(const LockedTemp&) = delete;
  LockedTemp& operator=(const LockedTemp&) = delete;
  ~LockedTemp();

  int fd() const { return fd_; }
  // Empty for an unnamed file.
  const std::string& path() const { return path_; }
  // The name now belongs to something else (it was renamed over its destination).
  void forget_path() { path_.clear(); }

 private:
  LockedTemp(int fd, std::string path, bool folder)
      : fd_(fd), path_(std::move(path)), folder_(folder) {}
  void release();

  int fd_ = -1;
  std::string path_;
  bool folder_ = false;
};

// The folders the updater writes its temporary files to for `target`: the installation
// locations and the folder of the file the target names.
std::vector<std::string> update_temp_folders(const std::string& target);

// Removes, from each folder, the files named kUpdateFilePrefix and the folders named
// kPackageFolderPrefix followed by 6 alphanumerics that belong to this user and whose lock can
// be taken: no running process holds them. Nothing else is touched. Returns what was removed.
std::vector<std::string> remove_stale_update_files(const std::vector<std::string>& folders);

}  // namespace kestrelbox
