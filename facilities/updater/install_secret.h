#pragma once
// The password on its way from a dialog to sudo. It lives only in buffers of our own, of a fixed
// size (so never copied by a growing string), locked in memory where the system allows it, and
// wiped as soon as it has been handed over.
#include <cstddef>
#include <memory>
#include <string_view>

namespace kestrelbox {

class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t capacity);
  ~SecretBuffer();  // wipes
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  std::string_view view() const { return {storage_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Adds all of `bytes`, or nothing when they do not fit.
  bool append(std::string_view bytes);
  // Reads into the free space; the number of bytes read, or -1 with errno set.
  long read_from(int fd);
  // Keeps the bytes in [begin, end), moved to the start; everything else is wiped.
  void keep(std::size_t begin, std::size_t end);
  // Zeroes every byte and empties the buffer.
  void wipe();

  // Every byte of the storage, used or not: what a test checks after a wipe.
  std::string_view storage() const { return {storage_.get(), capacity_}; }

 private:
  std::unique_ptr<char[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool locked_ = false;
};

// Reads `fd` to its end into `into` (emptied first). False when a read failed or the input did
// not fit; the rest is then read and dropped so the writer never blocks, and `into` is wiped.
bool read_secret(int fd, SecretBuffer& into);

// The line sudo -S reads: `dialog_output` as UTF-8 (each invalid byte replaced by U+FFFD), white
// space removed at both ends, then one line feed. `into` (emptied first) needs a capacity of
// 3 * `dialog_output`.size() + 1; false, with `into` empty, when it is smaller.
bool password_input(std::string_view dialog_output, SecretBuffer& into);

}  // namespace kestrelbox
