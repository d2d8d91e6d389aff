#pragma once
// The updater's work on worker threads (checks, downloads, installations), so that quitting can
// stop its transfers, end its dialogs and wait for it instead of tearing the process down under
// it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "facilities/updater/quit_watch.h"

namespace kestrelbox {

class UpdaterWork {
 public:
  // Runs `job`, counted as under way until it returns.
  void run(const std::function<void()>& job);
  // Runs an installation, unless quitting has begun: one that started is let finish, with its
  // dialogs ended.
  Status install(const std::function<Status(QuitWatch&)>& installation);
  // Set once quitting begins; transfers watch it and end at their next progress report.
  std::shared_ptr<const std::atomic<bool>> quitting() const { return watch_.flag(); }
  // Marks the start of quitting, ends the dialogs, and waits until no job runs, at most `limit`;
  // true when none does.
  bool quit_and_wait(std::chrono::steady_clock::duration limit);

 private:
  QuitWatch watch_;
  std::mutex lock_;
  std::condition_variable finished_;
  int running_ = 0;
};

}  // namespace kestrelbox
