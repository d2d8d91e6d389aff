#include "facilities/updater/install_processes.h"

#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/system.h"

namespace kestrelbox {
namespace {

// GLib reports a failed start with its own codes; give it back as the system error it stands for.
std::string start_error_text(GError* error) {
  // Stays zero for a code with no matching system error; GLib's own message is used then.
  int error_number = 0;
  if (error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_ACCES:
        error_number = EACCES;
        break;
      case G_SPAWN_ERROR_PERM:
        error_number = EPERM;
        break;
      case G_SPAWN_ERROR_TOO_BIG:
        error_number = E2BIG;
        break;
      case G_SPAWN_ERROR_NOEXEC:
        error_number = ENOEXEC;
        break;
      case G_SPAWN_ERROR_NAMETOOLONG:
        error_number = ENAMETOOLONG;
        break;
      case G_SPAWN_ERROR_NOENT:
        error_number = ENOENT;
        break;
      case G_SPAWN_ERROR_NOMEM:
        error_number = ENOMEM;
        break;
      case G_SPAWN_ERROR_NOTDIR:
        error_number = ENOTDIR;
        break;
      case G_SPAWN_ERROR_LOOP:
        error_number = ELOOP;
        break;
      case G_SPAWN_ERROR_TXTBUSY:
        error_number = ETXTBSY;
        break;
      case G_SPAWN_ERROR_IO:
        error_number = EIO;
        break;
      case G_SPAWN_ERROR_NFILE:
        error_number = ENFILE;
        break;
      case G_SPAWN_ERROR_MFILE:
        error_number = EMFILE;
        break;
      case G_SPAWN_ERROR_INVAL:
        error_number = EINVAL;
        break;
      case G_SPAWN_ERROR_ISDIR:
        error_number = EISDIR;
        break;
      case G_SPAWN_ERROR_LIBBAD:
        error_number = ELIBBAD;
        break;
      default:
        break;
    }
  }
  std::string text = error_number != 0 ? os_error_text(error_number) : std::string(error->message);
  // Takes over the error: callers must not touch it afterwards.
  g_error_free(error);
  return text;
}

// The pointers borrow the strings of `argv`, which must outlive them unchanged; the null at the
// end is how GLib finds the end of the list.
std::vector<gchar*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<gchar*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<gchar*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// A child ended by a signal counts as failed, whatever its number.
bool exited_zero(int wait_status) {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

// In the child before it runs the dialog: everything the dialog starts can be ended with it.
void lead_own_group(gpointer) {
  ::setpgid(0, 0);
}

// Until the child has exited, without reaping it: its number stays its own meanwhile.
Status wait_for_exit(GPid pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return Error{os_error_text(errno)};
  }
  return {};
}

// Reaps the child, after which the system may give its number to another process.
Result<int> wait_for(GPid pid) {
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) return Error{os_error_text(errno)};
  }
  return wait_status;
}

}  // namespace

std::optional<std::string> system_program(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  struct stat info {};
  // stat follows links, so a link to a program passes, while a directory is refused although it
  // may have execute bits.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::access(path.c_str(), X_OK) != 0) {
    return std::nullopt;
  }
  return path;
}

Result<bool> run_with_own_streams(const std::vector<std::string>& argv) {
  auto pointers = argv_pointers(argv);
  // Without this flag GLib gives the child /dev/null as input, and sudo -S or any other prompt on
  // standard input could read nothing.
  const auto flags = G_SPAWN_CHILD_INHERITS_STDIN;
  int wait_status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, pointers.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr,
                    &wait_status, &error)) {
    return Error{start_error_text(error)};
  }
  return exited_zero(wait_status);
}

Result<ProgramOutput> run_capturing_output(const std::vector<std::string>& argv) {
  auto pointers = argv_pointers(argv);
  gchar* standard_output = nullptr;
  gchar* standard_error = nullptr;
  int wait_status = 0;
  GError* error = nullptr;
  // Standard error is captured though unused, which keeps the child's messages out of this
  // program's own.
  if (!g_spawn_sync(nullptr, pointers.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                    &standard_output, &standard_error, &wait_status, &error)) {
    return Error{start_error_text(error)};
  }
  ProgramOutput output;
  output.exited_zero = exited_zero(wait_status);
  output.standard_output = standard_output != nullptr ? standard_output : "";
  g_free(standard_output);
  g_free(standard_error);
  return output;
}

Result<bool> run_with_input(const std::vector<std::string>& argv, std::string_view input) {
  auto pointers = argv_pointers(argv);
  // Without DO_NOT_REAP_CHILD GLib puts a process in between, and waitpid could not get the exit
  // status.
  const auto flags = static_cast<GSpawnFlags>(
      G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  GPid pid = 0;
  int input_fd = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, pointers.data(), nullptr, flags, nullptr, nullptr, &pid,
                                &input_fd, nullptr, nullptr, &error)) {
    return Error{start_error_text(error)};
  }
  // Closing the pipe after this gives the child its end of input; it comes before the wait, since
  // a child reading to the end would never exit.
  const int write_error = write_all_without_sigpipe(input_fd, input);
  ::close(input_fd);

  const Result<int> wait_status = wait_for(pid);
  if (!wait_status) return Error{wait_status.error()};
  // Looked at only after the child is reaped, so a failed write leaves no zombie; it is an error
  // even when the child exited with zero.
  if (write_error != 0) return Error{os_error_text(write_error)};
  return exited_zero(*wait_status);
}

Result<bool> run_password_dialog(const std::vector<std::string>& argv, SecretBuffer& output,
                                 QuitWatch* quit) {
  // An earlier answer must not remain if this dialog fails to start.
  output.wipe();
  auto pointers = argv_pointers(argv);
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL);
  GPid pid = 0;
  int output_fd = -1;
  GError* error = nullptr;
  // Its output comes straight from the pipe into `output`, through no buffer of GLib's.
  if (!g_spawn_async_with_pipes(nullptr, pointers.data(), nullptr, flags, lead_own_group, nullptr,
                                &pid, nullptr, &output_fd, nullptr, &error)) {
    return Error{start_error_text(error)};
  }
  if (quit != nullptr) quit->end_at_quit(pid);
  const bool complete = read_secret(output_fd, output);
  ::close(output_fd);
  // The order matters: wait without reaping, withdraw the number from the watch, then reap. Reaped
  // first, the number could already belong to another process when a quit ends it.
  const Status exited = wait_for_exit(pid);
  if (quit != nullptr) quit->forget(pid);
  const Result<int> wait_status = exited ? wait_for(pid) : Result<int>(Error{exited.error()});
  // A cancelled or killed dialog, or an answer not read completely, gives false; whatever was read
  // is wiped first.
  if (!wait_status || !complete || !exited_zero(*wait_status)) {
    output.wipe();
    if (!wait_status) return Error{wait_status.error()};
    return false;
  }
  return true;
}

}  // namespace kestrelbox
