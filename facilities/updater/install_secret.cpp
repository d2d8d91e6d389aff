/*
 * Keeps a password in fixed-size buffers from the dialog's pipe to the line that is handed on.
 * read_secret fills a SecretBuffer from a descriptor, and password_input writes a repaired and
 * trimmed copy of such bytes into another one. The storage never grows, so both functions refuse
 * what does not fit and leave the buffer empty.
 */
#include "facilities/updater/install_secret.h"

#include <glib.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrelbox {

SecretBuffer::SecretBuffer(std::size_t capacity)
    : storage_(new char[capacity == 0 ? 1 : capacity]()), capacity_(capacity) {
  // Kept out of swap when the limit on locked memory allows; wiped either way.
  [[maybe_unused]] const int started = sodium_init();
  locked_ = sodium_mlock(storage_.get(), capacity_) == 0;
}

SecretBuffer::~SecretBuffer() {
  wipe();
  // Unlocking applies only where locking succeeded, so the wipe before it has to cover both cases.
  if (locked_) sodium_munlock(storage_.get(), capacity_);
}

bool SecretBuffer::append(std::string_view bytes) {
  // Compares with the free space instead of adding to size_, so a huge length cannot wrap around.
  if (bytes.size() > capacity_ - size_) return false;
  std::memcpy(storage_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

long SecretBuffer::read_from(int fd) {
  const ssize_t read = ::read(fd, storage_.get() + size_, capacity_ - size_);
  if (read > 0) size_ += static_cast<std::size_t>(read);
  return static_cast<long>(read);
}

void SecretBuffer::keep(std::size_t begin, std::size_t end) {
  if (end > size_) end = size_;
  if (begin > end) begin = end;
  std::memmove(storage_.get(), storage_.get() + begin, end - begin);
  size_ = end - begin;
  sodium_memzero(storage_.get() + size_, capacity_ - size_);
}

void SecretBuffer::wipe() {
  sodium_memzero(storage_.get(), capacity_);
  size_ = 0;
}

bool read_secret(int fd, SecretBuffer& into) {
  into.wipe();
  bool complete = true;
  while (true) {
    long read = 0;
    if (into.size() < into.capacity()) {
      read = into.read_from(fd);
    } else {
      // Full: whatever still comes is no password we can use, but it is read to the end.
      char dropped[256];
      read = static_cast<long>(::read(fd, dropped, sizeof dropped));
      sodium_memzero(dropped, sizeof dropped);
      // Input that exactly fills the buffer is still complete: with a capacity of 8, eight bytes
      // and then the end give true, while a ninth byte gives false.
      if (read > 0) complete = false;
    }
    if (read == 0) break;
    if (read < 0) {
      if (errno == EINTR) continue;
      complete = false;
      break;
    }
  }
  if (!complete) into.wipe();
  return complete;
}

bool password_input(std::string_view dialog_output, SecretBuffer& into) {
  // dialog_output must not be a view of `into`, which is emptied before the input is read.
  into.wipe();
  // Each input byte can grow to the three bytes of U+FFFD, and the line feed takes one more: 10
  // bytes need 31. Dividing first keeps the multiplication from overflowing, and the appends below
  // then always fit.
  if (into.capacity() / 3 < dialog_output.size() ||
      into.capacity() - 3 * dialog_output.size() < 1) {
    return false;
  }
  // As g_utf8_make_valid does it, without its buffer: valid runs copied, each bad byte replaced.
  while (!dialog_output.empty()) {
    const gchar* valid_end = nullptr;
    g_utf8_validate_len(dialog_output.data(), dialog_output.size(), &valid_end);
    const auto valid = static_cast<std::size_t>(valid_end - dialog_output.data());
    into.append(dialog_output.substr(0, valid));
    dialog_output.remove_prefix(valid);
    if (!dialog_output.empty()) {
      into.append("\xef\xbf\xbd");
      dialog_output.remove_prefix(1);
    }
  }
  const char* const start = into.view().data();
  const char* begin = start;
  const char* end = start + into.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  into.keep(static_cast<std::size_t>(begin - start), static_cast<std::size_t>(end - start));
  into.append("\n");
  return true;
}

}  // namespace kestrelbox
