#include "bridge/system.h"

#include <glib.h>
#include <unistd.h>

#include <cstring>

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
    buffer.resize(buffer.size() * 2);
  }
}

std::string current_directory() {
  gchar* dir = g_get_current_dir();
  std::string text = dir;
  g_free(dir);
  return text;
}

std::string os_error_text(int error_number) {
  const char* description = ::strerrordesc_np(error_number);
  return std::string(description != nullptr ? description : "Unknown error") + " (os error " +
         std::to_string(error_number) + ")";
}

}  // namespace kestrelbox
