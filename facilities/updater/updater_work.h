#pragma once
// The updater's work on worker threads (checks, downloads, installations), so that quitting can
// stop its transfers and wait for it instead of tearing the process down under it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "bridge/result.h"

namespace kestrelbox {

class UpdaterWork {
 public:
  // Runs `job`, counted as under way until it returns.
  void run(const std::function<void()>& job);
  // Runs an installation, unless quitting has begun: one that started is let finish.
  Status install(const std::function<Status()>& installation);
  // Set once quitting begins; transfers watch it and end at their next progress report.
  std::shared_ptr<const std::atomic<bool>> quitting() const { return quitting_; }
  // Marks the start of quitting and waits until no job runs, at most `limit`; true when none
  // does.
  bool quit_and_wait(std::chrono::steady_clock::duration limit);

 private:
  std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex lock_;
  std::condition_variable finished_;
  int running_ = 0;
};

}  // namespace kestrelbox
