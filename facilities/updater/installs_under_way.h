#pragma once
// Update installations in progress, so that quitting lets one finish instead of ending the
// process in the middle of it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "bridge/result.h"

namespace kestrelbox {

class InstallsUnderWay {
 public:
  // Runs `install`, counted as under way until it returns.
  Status run(const std::function<Status()>& install);
  // Waits until no installation is under way, at most `limit`; true when none is.
  bool wait_until_none(std::chrono::steady_clock::duration limit);

 private:
  std::mutex lock_;
  std::condition_variable finished_;
  int running_ = 0;
};

}  // namespace kestrelbox
