#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "bridge/system.h"
#include "facilities/updater/install.h"
#include "facilities/updater/install_files.h"

namespace kestrelbox {
namespace {

constexpr std::string_view kGzipStart("\x1f\x8b\x08", 3);

struct ArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string archive_error_text(archive* reader) {
  if (const char* text = archive_error_string(reader)) return text;
  const int error_number = archive_errno(reader);
  return error_number != 0 ? os_error_text(error_number) : "unknown archive error";
}

bool is_appimage_file(archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  // Only a regular file can stand in for the program; a directory or link of that name cannot.
  return path != nullptr && archive_entry_filetype(entry) == AE_IFREG &&
         archive_entry_hardlink(entry) == nullptr &&
         std::filesystem::path(path).extension() == ".AppImage";
}

Status unpack_entry(archive* reader, archive_entry* entry, const std::string& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error{os_error_text(errno)};
  const int copied = archive_read_data_into_fd(reader, fd);
  if (copied != ARCHIVE_OK && copied != ARCHIVE_WARN) {
    ::close(fd);
    return Error{archive_error_text(reader)};
  }
  if (::fchmod(fd, archive_entry_perm(entry) & 0777) != 0) {
    const int error_number = errno;
    ::close(fd);
    return Error{os_error_text(error_number)};
  }
  if (::close(fd) != 0) return Error{os_error_text(errno)};
  return {};
}

// The first readable regular file named *.AppImage in a .tar.gz becomes the target.
Status unpack_appimage(std::string_view bytes, const std::string& target) {
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) == ARCHIVE_OK) {
    while (true) {
      archive_entry* entry = nullptr;
      const int next = archive_read_next_header(reader.get(), &entry);
      if (next == ARCHIVE_EOF || next == ARCHIVE_FATAL) break;
      if (next == ARCHIVE_RETRY || !is_appimage_file(entry)) continue;
      g_debug("extracting AppImage");
      return unpack_entry(reader.get(), entry, target);
    }
  }
  return Error{"binary for the current target not found in the archive"};
}

Status rewrite_appimage(std::string_view bytes, const std::string& target, mode_t mode) {
  g_debug("rewriting AppImage");
  if (Status written = write_file_bytes(target, bytes); !written) return written;
  if (::chmod(target.c_str(), mode) != 0) return Error{os_error_text(errno)};
  return {};
}

Error remove_and_fail(const std::string& temp_dir, int error_number) {
  remove_tree(temp_dir);
  return Error{os_error_text(error_number)};
}

// Moves the target aside into `temp_dir`, puts the new version in its place and removes
// `temp_dir`; on failure the old version goes back. Only a failed restore keeps `temp_dir`, as
// the backup inside is then the only copy left.
Status replace_target(const std::string& target, std::string_view bytes,
                      const std::string& temp_dir) {
  if (::chmod(temp_dir.c_str(), 0700) != 0) return remove_and_fail(temp_dir, errno);
  struct stat current {};
  if (::stat(target.c_str(), &current) != 0) return remove_and_fail(temp_dir, errno);
  const std::string backup = temp_dir + "/current_app.AppImage";
  if (::rename(target.c_str(), backup.c_str()) != 0) return remove_and_fail(temp_dir, errno);

  const Status placed = bytes.starts_with(kGzipStart)
                            ? unpack_appimage(bytes, target)
                            : rewrite_appimage(bytes, target, current.st_mode & 07777);
  if (!placed) return restore_backup(backup, target, temp_dir, Error{placed.error()});
  remove_tree(temp_dir);
  return {};
}

}  // namespace

Status install_appimage(const std::string& target, std::string_view bytes) {
  struct stat target_info {};
  if (::stat(target.c_str(), &target_info) != 0) return Error{os_error_text(errno)};

  for (const std::string& location : install_locations(target)) {
    auto made = make_temp_directory(location, "kestrelbox-update-appimage-");
    if (!made.ok()) return Error{made.error()};
    const std::string temp_dir = *made;

    struct stat dir_info {};
    if (::stat(temp_dir.c_str(), &dir_info) != 0) return remove_and_fail(temp_dir, errno);
    // A rename cannot cross filesystems, so the backup must live on the target's one.
    if (dir_info.st_dev != target_info.st_dev) {
      remove_tree(temp_dir);
      continue;
    }
    return replace_target(target, bytes, temp_dir);
  }
  return Error{"temp directory is not on the same mount point as the AppImage"};
}

}  // namespace kestrelbox
