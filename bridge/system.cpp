/*
 * Asks the operating system for facts about this process and turns errno values into text. The
 * functions share no state and need no order of calls. Where the needed buffer size is unknown,
 * for the executable link and the password entry, the buffer is doubled and the call repeated
 * until the answer fits.
 */
#include "bridge/system.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrelbox {

std::string executable_path() {
  std::string buffer(4096, '\0');
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink cuts a long path off without an error, so a result that fills the buffer, 4096 of
    // 4096 bytes, may be incomplete and is read again with 8192.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> home_directory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home);
  long buffer_size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(buffer_size > 0 ? static_cast<std::size_t>(buffer_size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (true) {
    const int error_number = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error_number == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error_number != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into the local buffer, so the text is copied out before returning.
    return std::string(found->pw_dir);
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
