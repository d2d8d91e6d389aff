/*
 * Writes the bytes to an anonymous memory file, seals it and attaches its descriptor to a user
 * message. Any failure on the way closes the descriptor and ends in a null message.
 */
#include "desktop/page/shared_bytes.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace kestrelbox {
namespace {

int sealed_memfd_with(std::string_view bytes) {
  const int fd = memfd_create("kestrelbox-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t written = 0;
  // A write may take only part of the bytes, so the loop goes on from written; empty input skips
  // it and gives an empty file.
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  // The reader maps it: sealed, its size and content can no longer change under the mapping.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

WebKitUserMessage* user_message_with_bytes(const char* name, GVariant* parameters,
                                           std::string_view bytes) {
  const int fd = sealed_memfd_with(bytes);
  if (fd < 0) {
    // Sinking and then dropping the reference frees a floating variant, which no message will take
    // over now.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(name, parameters, fds);
  g_object_unref(fds);
  return message;
}

}  // namespace kestrelbox
