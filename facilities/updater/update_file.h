#pragma once
// The downloaded update on disk. Only this process writes it, and every later step reads it back
// through the same open descriptor, never again by a name another program could swap: the bytes
// installed are the bytes that were verified.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "facilities/updater/update_temp.h"

namespace kestrelbox {

// A read-only mapping of a whole file: its pages are the file's, which the kernel can drop and
// read again, not a copy on the heap.
class MappedFile {
 public:
  MappedFile(const void* data, std::size_t size) : data_(data), size_(size) {}
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

 private:
  const void* data_;
  std::size_t size_;
};

class UpdateFile {
 public:
  // Without a name where the filesystem allows, in the first of `folders` that takes it; the
  // last folder's os error text when none does.
  static Result<UpdateFile> create(const std::vector<std::string>& folders);

  Status append(std::string_view bytes);
  std::uint64_t size() const { return size_; }

  // Up to `count` bytes from the start.
  Result<std::string> head(std::size_t count) const;
  // Every byte, from the start, written to `to` at its current offset.
  Status copy_to(int to) const;
  Result<MappedFile> map() const;
  // For readers that take a descriptor; they read it from its current offset.
  Result<int> rewound_fd() const;

 private:
  explicit UpdateFile(LockedTemp file) : file_(std::move(file)) {}

  LockedTemp file_;
  std::uint64_t size_ = 0;
};

// Where a download goes for `target`: beside the file the target names first, so that putting it
// in place stays on one filesystem, then the other installation locations in reverse order
// (the cache before the temporary folder, which may be memory).
std::vector<std::string> download_folders(const std::string& target);

}  // namespace kestrelbox
