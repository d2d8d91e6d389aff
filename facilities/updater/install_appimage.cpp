// The AppImage route: the new program is written to a new file beside the one it replaces,
// synced, and renamed over it. The rename is the only step that changes the installed program,
// so a failure, a crash or a quit at any earlier point leaves the old program as it was.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/system.h"
#include "facilities/updater/install.h"
#include "facilities/updater/install_format.h"
#include "facilities/updater/update_temp.h"

namespace kestrelbox {
namespace {

constexpr std::string_view kGzipStart("\x1f\x8b\x08", 3);
// Read from the downloaded file as the archive is unpacked; the archive is never whole in memory.
constexpr std::size_t kArchiveBlockSize = 64 * 1024;
constexpr const char* kNotAnAppImageInArchive =
    "invalid updater binary format: the AppImage in the archive is not an ELF file with the "
    "AppImage type 2 magic";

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

Error os_error(int error_number) {
  return Error{os_error_text(error_number)};
}

// The new program's file until it is renamed over the old one; removed unless it was, and
// locked meanwhile so that a later start removes it only once no run is writing it.
class NewFile {
 public:
  // A file no one else has opened: a fresh name, never through a link.
  static Result<NewFile> create_in(const std::string& folder) {
    Result<LockedTemp> file = LockedTemp::create_file(folder, kUpdateFilePrefix);
    if (!file) return Error{file.error()};
    return NewFile(std::move(*file));
  }

  int fd() const { return file_.fd(); }

  // The first bytes as written, to check what was unpacked.
  Result<std::string> head(std::size_t size) const {
    std::string bytes(size, '\0');
    ssize_t read = 0;
    do {
      read = ::pread(fd(), bytes.data(), size, 0);
    } while (read < 0 && errno == EINTR);
    if (read < 0) return os_error(errno);
    bytes.resize(static_cast<std::size_t>(read));
    return bytes;
  }

  // Mode, then the data and the mode on disk, then the name: the commit point.
  Status commit(mode_t mode, const std::string& target) {
    if (::fchmod(fd(), mode) != 0) return os_error(errno);
    if (::fsync(fd()) != 0) return os_error(errno);
    if (::rename(file_.path().c_str(), target.c_str()) != 0) return os_error(errno);
    file_.forget_path();
    return {};
  }

 private:
  explicit NewFile(LockedTemp file) : file_(std::move(file)) {}

  LockedTemp file_;
};

// The first readable regular file named *.AppImage in a .tar.gz, with the mode of its entry.
Result<mode_t> unpack_appimage(const UpdateFile& update, NewFile& file) {
  Result<int> update_fd = update.rewound_fd();
  if (!update_fd) return Error{update_fd.error()};
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_fd(reader.get(), *update_fd, kArchiveBlockSize) == ARCHIVE_OK) {
    while (true) {
      archive_entry* entry = nullptr;
      const int next = archive_read_next_header(reader.get(), &entry);
      if (next == ARCHIVE_EOF || next == ARCHIVE_FATAL) break;
      if (next == ARCHIVE_RETRY || !is_appimage_file(entry)) continue;
      g_debug("extracting AppImage");
      const int copied = archive_read_data_into_fd(reader.get(), file.fd());
      if (copied != ARCHIVE_OK && copied != ARCHIVE_WARN) {
        return Error{archive_error_text(reader.get())};
      }
      Result<std::string> head = file.head(16);
      if (!head) return Error{head.error()};
      if (!is_appimage_image(*head)) return Error{kNotAnAppImageInArchive};
      return static_cast<mode_t>(archive_entry_perm(entry) & 0777);
    }
  }
  return Error{"binary for the current target not found in the archive"};
}

// The file the target names: the one its links lead to, so that they keep working.
Result<std::string> real_path(const std::string& target) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
  if (!real) return os_error(errno);
  return std::string(real.get());
}

}  // namespace

Status install_appimage(const std::string& target, const UpdateFile& update) {
  Result<std::string> real = real_path(target);
  if (!real) return Error{real.error()};
  struct stat current {};
  if (::stat(real->c_str(), &current) != 0) return os_error(errno);
  if (S_ISDIR(current.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(current.st_mode)) return Error{"the AppImage to replace is not a regular file"};

  Result<std::string> head = update.head(kAppImageStartSize);
  if (!head) return Error{head.error()};
  const bool archive = head->starts_with(kGzipStart);
  if (!archive && !is_appimage_image(*head)) return Error{kNotAnAppImage};

  const std::string folder = std::filesystem::path(*real).parent_path().string();
  Result<NewFile> made = NewFile::create_in(folder);
  if (!made) return Error{made.error()};
  NewFile& file = *made;

  mode_t mode = current.st_mode & 07777;
  if (archive) {
    Result<mode_t> unpacked = unpack_appimage(update, file);
    if (!unpacked) return Error{unpacked.error()};
    mode = *unpacked;
  } else {
    g_debug("rewriting AppImage");
    if (Status written = update.copy_to(file.fd()); !written) return written;
  }
  if (Status committed = file.commit(mode, *real); !committed) return committed;

  // The rename itself reaches the disk with the folder; the new program is in place either way.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

}  // namespace kestrelbox
