/*
 * Reads the running program's path from the /proc/self/exe link, growing the buffer until the
 * whole path fits.
 */
#include "src/lib/executable_path.h"

#include <unistd.h>

namespace kestrelbox {

std::string executable_path() {
  std::string buffer(4096, '\0');
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    // readlink cuts silently: 4096 bytes returned for 4096 may be partial, so retry with 8192.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kestrelbox
