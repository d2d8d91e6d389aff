/*
 * Stores a download in a temporary file and gives later steps several ways to read it back. Bytes
 * enter through append(), which alone advances `size_`; head(), copy_to() and map() take their
 * extent from that count rather than asking the filesystem. Those readers use explicit offsets or
 * a mapping, so they leave the descriptor's own offset alone, while rewound_fd() moves it to the
 * start for readers that depend on it.
 */
#include "facilities/updater/update_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/system.h"

namespace kestrelbox {
namespace {

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

Error os_error(int error_number) {
  return Error{os_error_text(error_number)};
}

// Through a buffer of ours, where the kernel cannot copy between the two files itself.
Status copy_through_buffer(int from, off_t offset, int to, std::uint64_t remaining) {
  std::vector<char> block(kCopyBlock);
  while (remaining > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyBlock));
    // May return less than asked, so the offset and the remaining count advance by what was read.
    // An uninterrupted copy of 2.5 MiB takes blocks of 1, 1 and 0.5 MiB.
    const ssize_t read = ::pread(from, block.data(), want, offset);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return os_error(errno);
    if (read == 0) return os_error(EIO);  // shorter than what was written to it
    if (Status written = write_all(to, {block.data(), static_cast<std::size_t>(read)}); !written)
      return written;
    offset += read;
    remaining -= static_cast<std::uint64_t>(read);
  }
  return {};
}

}  // namespace

// The source is left null and empty so that its destructor does not unmap pages the new object now
// owns.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
  if (data_ != nullptr && size_ > 0) ::munmap(const_cast<void*>(data_), size_);
}

Result<UpdateFile> UpdateFile::create(const std::vector<std::string>& folders) {
  // This initial error is what an empty folder list returns; otherwise each failure replaces the
  // one before.
  Error last{os_error_text(ENOENT)};
  for (const std::string& folder : folders) {
    Result<LockedTemp> file = LockedTemp::create_unnamed_file(folder, kUpdateFilePrefix);
    if (file) return UpdateFile(std::move(*file));
    last = Error{file.error()};
  }
  return last;
}

Status UpdateFile::append(std::string_view bytes) {
  // At its own end, whatever a reader did to the descriptor's offset.
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(file_.fd(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return os_error(errno);
    // A short write is normal: the loop goes on with the rest, and `size_` counts only what was
    // written, even if a later round fails.
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  return {};
}

Result<std::string> UpdateFile::head(std::size_t count) const {
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_)), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t read =
        ::pread(file_.fd(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return os_error(errno);
    if (read == 0) break;
    done += static_cast<std::size_t>(read);
  }
  bytes.resize(done);
  return bytes;
}

Status UpdateFile::copy_to(int to) const {
  // The kernel advances this offset as it copies, while `to` moves by its own. A fallback partway
  // through therefore continues at the first byte not yet copied.
  off_t offset = 0;
  std::uint64_t remaining = size_;
  while (remaining > 0) {
    const ssize_t copied = ::copy_file_range(
        file_.fd(), &offset, to, nullptr,
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, std::uint64_t{1} << 30)), 0);
    if (copied < 0 && errno == EINTR) continue;
    // These errors mean the kernel cannot copy between this pair of descriptors, for instance
    // across filesystems; others are returned as real failures.
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                       errno == EOPNOTSUPP || errno == EBADF)) {
      return copy_through_buffer(file_.fd(), offset, to, remaining);
    }
    if (copied < 0) return os_error(errno);
    if (copied == 0) return os_error(EIO);
    remaining -= static_cast<std::uint64_t>(copied);
  }
  return {};
}

Result<MappedFile> UpdateFile::map() const {
  // mmap refuses a length of zero, so an empty file becomes an empty view with nothing to unmap.
  if (size_ == 0) return MappedFile(nullptr, 0);
  void* data =
      ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, file_.fd(), 0);
  if (data == MAP_FAILED) return os_error(errno);
  // Read once, front to back.
  ::madvise(data, static_cast<std::size_t>(size_), MADV_SEQUENTIAL);
  // The mapping stays valid after the descriptor is closed, so it may outlive this object.
  return MappedFile(data, static_cast<std::size_t>(size_));
}

// The descriptor is lent: `file_` still owns and closes it.
Result<int> UpdateFile::rewound_fd() const {
  if (::lseek(file_.fd(), 0, SEEK_SET) < 0) return os_error(errno);
  return file_.fd();
}

std::vector<std::string> download_folders(const std::string& target) {
  // The target's real folder is appended last there, so {A, B, target folder} becomes {target
  // folder, B, A}.
  std::vector<std::string> folders = update_temp_folders(target);
  std::reverse(folders.begin(), folders.end());
  return folders;
}

}  // namespace kestrelbox
