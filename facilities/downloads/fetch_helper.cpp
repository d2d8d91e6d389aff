#include "facilities/downloads/fetch_helper.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/system.h"
#include "facilities/downloads/fetch_helper_protocol.h"

namespace kestrelbox {
namespace {

// How often a stop is looked for while the helper says nothing.
constexpr int kStopCheckMs = 100;

// In the child before it runs the helper: it must not outlive the thread that waits for it.
void end_with_parent(gpointer parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent))) ::_exit(1);
}

std::string exit_text(int wait_status) {
  if (WIFSIGNALED(wait_status))
    return "the download helper was ended by signal " + std::to_string(WTERMSIG(wait_status));
  return "the download helper ended with status " + std::to_string(WEXITSTATUS(wait_status)) +
         " before the download did";
}

// Reads the helper's reports until it ends or a stop comes; what it said last, if it said how
// the download ended.
std::optional<Status> follow_reports(int reports, GPid pid, FetchCounters& counters) {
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
  const gchar* argv[] = {helper.c_str(), nullptr};
  const gint source_fds[] = {fd};
  const gint target_fds[] = {kFetchHelperFileDescriptor};
  GPid pid = 0;
  gint request = -1;
  gint reports = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes_and_fds(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                        end_with_parent, GINT_TO_POINTER(::getpid()), -1, -1, -1,
                                        source_fds, target_fds, 1, &pid, &request, &reports,
                                        nullptr, &error)) {
    const std::string reason = std::string("cannot start the download helper: ") + error->message;
    g_error_free(error);
    return Error{reason};
  }
  // A helper that ends before it has read the request says why on its reports.
  write_all_without_sigpipe(request, fetch_request_text(fetch));
  ::close(request);
  const std::optional<Status> outcome = follow_reports(reports, pid, *counters);
  ::close(reports);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid);
  if (outcome) return *outcome;
  return Error{exit_text(wait_status)};
}

}  // namespace kestrelbox
