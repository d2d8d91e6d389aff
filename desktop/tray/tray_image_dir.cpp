#include "desktop/tray/tray_image_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/system.h"

namespace kestrelbox {
namespace {

constexpr const char* kSubdirectory = "kestrelbox-tray";

Error folder_error(const std::string& what, const std::string& dir, int error_number) {
  return Error{"cannot " + what + " the tray image directory " + dir + ": " +
               os_error_text(error_number)};
}

// Opened without following a link, so that a link planted in its place cannot send our images
// elsewhere. An older start may have left our own folder open to others; it is closed again.
Status claim_own_folder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return Error{"the tray image directory " + dir + " is not a directory"};
    }
    return folder_error("open", dir, errno);
  }
  struct stat info {};
  Status claimed;
  if (::fstat(fd, &info) != 0) {
    claimed = folder_error("inspect", dir, errno);
  } else if (info.st_uid != ::getuid()) {
    claimed = Error{"the tray image directory " + dir + " belongs to another user"};
  } else if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    claimed = folder_error("make private", dir, errno);
  }
  ::close(fd);
  return claimed;
}

// Made here, or found and claimed when it is there already.
Status own_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return folder_error("create", dir, errno);
  return claim_own_folder(dir);
}

Result<std::string> folder_in_runtime_dir(const std::string& runtime_dir, const std::string& name) {
  // The runtime directory itself is the user's choice; only what we name in it is checked.
  if (g_mkdir_with_parents(runtime_dir.c_str(), 0700) != 0) {
    return folder_error("create", runtime_dir, errno);
  }
  const std::string base = runtime_dir + "/" + kSubdirectory;
  if (Status made = own_folder(base); !made) return Error{made.error()};
  const std::string folder = base + "/" + name;
  if (Status made = own_folder(folder); !made) return Error{made.error()};
  return folder;
}

Result<std::string> folder_in_tmp_dir(const std::string& tmp_dir, const std::string& name) {
  std::string pattern = tmp_dir + "/" + kSubdirectory + "-" + name + "-XXXXXX";
  if (g_mkdtemp_full(pattern.data(), 0700) == nullptr)
    return folder_error("create", pattern, errno);
  return pattern;
}

}  // namespace

Result<std::string> new_tray_image_folder(const char* runtime_dir, const std::string& tmp_dir,
                                          const std::string& name) {
  if (runtime_dir && *runtime_dir) return folder_in_runtime_dir(runtime_dir, name);
  return folder_in_tmp_dir(tmp_dir, name);
}

void remove_tray_image_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
  }
  for (const std::string& entry_name : names) ::unlinkat(fd, entry_name.c_str(), 0);
  ::closedir(entries);
  ::rmdir(folder.c_str());
}

}  // namespace kestrelbox
