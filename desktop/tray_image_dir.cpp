#include "desktop/tray_image_dir.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bridge/system.h"

namespace kestrelbox {
namespace {

constexpr const char* kSubdirectory = "kestrelbox-tray";

// The shared temporary directory is writable by everyone: someone else may have made the
// directory first, to read or swap the images. Only our own private directory will do.
Status check_private_dir(const std::string& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return Error{"cannot inspect the tray image directory " + dir + ": " + os_error_text(errno)};
  }
  if (!S_ISDIR(info.st_mode))
    return Error{"the tray image directory " + dir + " is not a directory"};
  if (info.st_uid != ::getuid()) {
    return Error{"the tray image directory " + dir + " belongs to another user"};
  }
  if ((info.st_mode & 077) != 0) {
    return Error{"the tray image directory " + dir + " is open to other users"};
  }
  return {};
}

}  // namespace

Result<std::string> tray_image_dir(const char* runtime_dir, const std::string& tmp_dir) {
  if (runtime_dir && *runtime_dir) {
    std::string dir = std::string(runtime_dir) + "/" + kSubdirectory;
    if (g_mkdir_with_parents(dir.c_str(), 0777) != 0) {
      return Error{"cannot create the tray image directory " + dir + ": " + os_error_text(errno)};
    }
    return dir;
  }
  std::string dir = tmp_dir + "/" + kSubdirectory + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{"cannot create the tray image directory " + dir + ": " + os_error_text(errno)};
  }
  Status private_dir = check_private_dir(dir);
  if (!private_dir) return Error{private_dir.error()};
  return dir;
}

}  // namespace kestrelbox
