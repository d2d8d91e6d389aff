// The download helper: one transfer the program hands it, on a process of its own so that the
// window's process spends nothing on TLS and the disk. The request comes on standard input, the
// file is already open, and what happens goes to standard output a line at a time.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/system.h"
#include "facilities/downloads/fetch_helper_protocol.h"
#include "facilities/downloads/fetch_to_file.h"

namespace kestrelbox {
namespace {

// The window shows progress at most ten times a second; reports come as often.
constexpr auto kReportInterval = std::chrono::milliseconds(100);

std::string read_all(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t count = 0;
  while ((count = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(count));
  }
  return text;
}

// A program that has gone away ends the helper through SIGPIPE on the next line.
void say(const FetchReport& report) {
  write_all(STDOUT_FILENO, fetch_report_line(report));
}

FetchProgress progress_of(const FetchCounters& counters) {
  return {counters.received.load(), counters.total.load()};
}

// Reports the progress whenever it has moved, until the transfer has ended.
class Reporter {
 public:
  explicit Reporter(const FetchCounters& counters)
      : counters_(counters), thread_([this] { run(); }) {}
  ~Reporter() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.notify_one();
    thread_.join();
    say(progress_of(counters_));
  }

 private:
  void run() {
    FetchProgress shown{};
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kReportInterval, [this] { return ended_; })) {
      const FetchProgress now = progress_of(counters_);
      if (now.received == shown.received && now.total == shown.total) continue;
      shown = now;
      say(now);
    }
  }

  const FetchCounters& counters_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ended_ = false;
  std::thread thread_;
};

// The helper must not outlive the program's thread that waits for it: it asks for a kill at that
// thread's end, then checks that the program (its one argument) had not already ended.
bool end_with_program(int argc, char** argv) {
  if (argc != 2) {
    say(FetchFailed{"the download helper was started without the program's process id"});
    return false;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return std::to_string(::getppid()) == argv[1];
}

int run_helper() {
  Result<FileFetch> fetch = parse_fetch_request(read_all(STDIN_FILENO));
  if (!fetch) {
    say(FetchFailed{"the download helper got no request: " + fetch.error()});
    return 2;
  }
  auto counters = std::make_shared<FetchCounters>();
  Status fetched;
  {
    Reporter reporter(*counters);
    fetched = fetch_to_file(*fetch, kFetchHelperFileDescriptor, counters);
  }
  if (!fetched) {
    say(FetchFailed{fetched.error()});
    return 1;
  }
  say(FetchDone{});
  return 0;
}

}  // namespace
}  // namespace kestrelbox

int main(int argc, char** argv) {
  if (!kestrelbox::end_with_program(argc, argv)) return 1;
  return kestrelbox::run_helper();
}
