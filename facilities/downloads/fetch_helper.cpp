#include "facilities/downloads/fetch_helper.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/system.h"
#include "facilities/downloads/fetch_helper_protocol.h"

namespace kestrelbox {
namespace {

// How often a stop is looked for while the helper says nothing.
constexpr int kStopCheckMs = 100;

// Starts the helper with the request pipe's end as its input, the reports pipe's end as its
// output and the file at kFetchHelperFileDescriptor; nothing else of the program goes with it.
// posix_spawn, not fork: copying the page tables of the window's process would cost it more
// than the rest of a download's set-up.
int spawn_helper(const std::string& helper, int input, int output, int fd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fd, kFetchHelperFileDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&actions, kFetchHelperFileDescriptor + 1);
  // The helper starts with no signal held back, and a closed output ends it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string parent = std::to_string(::getpid());
  char* const argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(parent.c_str()),
                        nullptr};
  const int error = ::posix_spawn(&pid, helper.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

Status cannot_start(int error_number) {
  return Error{"cannot start the download helper: " + os_error_text(error_number)};
}

std::string exit_text(int wait_status) {
  if (WIFSIGNALED(wait_status))
    return "the download helper was ended by signal " + std::to_string(WTERMSIG(wait_status));
  return "the download helper ended with status " + std::to_string(WEXITSTATUS(wait_status)) +
         " before the download did";
}

// Reads the helper's reports until it ends or a stop comes; what it said last, if it said how
// the download ended.
std::optional<Status> follow_reports(int reports, pid_t pid, FetchCounters& counters) {
  std::string pending;
  char chunk[4096];
  pollfd watched{.fd = reports, .events = POLLIN, .revents = 0};
  while (true) {
    if (counters.stop) {
      ::kill(pid, SIGKILL);
      return Status(Error{"cancelled"});
    }
    const int ready = ::poll(&watched, 1, kStopCheckMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    const ssize_t count = ready < 0 ? -1 : ::read(reports, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::optional<FetchReport> report =
          parse_fetch_report(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
      if (!report) continue;
      if (const auto* progress = std::get_if<FetchProgress>(&*report)) {
        counters.total = progress->total;
        counters.received = progress->received;
      } else if (const auto* failed = std::get_if<FetchFailed>(&*report)) {
        return Status(Error{failed->reason});
      } else {
        return Status();
      }
    }
  }
}

}  // namespace

std::optional<std::string> find_fetch_helper() {
  for (const std::string& path : shipped_file_places(kFetchHelperFile)) {
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return path;
  }
  return std::nullopt;
}

Status fetch_in_helper(const std::string& helper, const FileFetch& fetch, int fd,
                       const std::shared_ptr<FetchCounters>& counters) {
  int request[2];
  int reports[2];
  if (::pipe2(request, O_CLOEXEC) != 0) return cannot_start(errno);
  if (::pipe2(reports, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(request[0]);
    ::close(request[1]);
    return cannot_start(error);
  }
  pid_t pid = 0;
  const int error = spawn_helper(helper, request[0], reports[1], fd, pid);
  ::close(request[0]);
  ::close(reports[1]);
  if (error != 0) {
    ::close(request[1]);
    ::close(reports[0]);
    return cannot_start(error);
  }
  // A helper that ends before it has read the request says why on its reports.
  write_all_without_sigpipe(request[1], fetch_request_text(fetch));
  ::close(request[1]);
  const std::optional<Status> outcome = follow_reports(reports[0], pid, *counters);
  ::close(reports[0]);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (outcome) return *outcome;
  return Error{exit_text(wait_status)};
}

}  // namespace kestrelbox
