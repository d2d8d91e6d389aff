/*
 * Wraps system calls that may do only part of the work or need a buffer of unknown size: lookups
 * retry with a doubled buffer, writes loop over what is left. Both public writers share one loop
 * that yields a bare errno; one turns it into text, the other returns it once SIGPIPE is dealt
 * with. Nothing is kept between calls.
 */
#include "base/system.h"

#include <glib.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kestrelbox {
namespace {

// 0, or the errno of the write that failed.
int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may accept fewer bytes than offered, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

std::string executable_path() {
  std::string buffer(4096, '\0');
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink truncates silently, so a full buffer may hold a cut path: 4096 bytes in 4096 means
    // another try with 8192.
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
    // pw_dir points into the local buffer, so the text is copied out before that goes.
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

Status write_all(int fd, std::string_view bytes) {
  if (const int error_number = write_fully(fd, bytes); error_number != 0)
    return Error{os_error_text(error_number)};
  return {};
}

int write_all_without_sigpipe(int fd, std::string_view bytes) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE pending before the write is not ours to consume, so it is noted first.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

  const int error_number = write_fully(fd, bytes);
  if (error_number == EPIPE && !already_pending) {
    const timespec no_wait{0, 0};
    // The blocked signal from the failed write is still pending; it must be taken before the old
    // mask returns, or it would be delivered then.
    sigtimedwait(&pipe_only, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error_number;
}

std::vector<std::string> shipped_file_places(const std::string& name) {
  const std::string executable = executable_path();
  // Keeps the last slash: /opt/k/bin/app gives /opt/k/bin/.
  const std::string bin = executable.substr(0, executable.rfind('/') + 1);
  return {bin + name, bin + "../lib/kestrelbox-desktop/" + name};
}

}  // namespace kestrelbox
