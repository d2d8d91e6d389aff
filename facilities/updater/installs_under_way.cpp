/*
 * Counts running installations under a mutex, so that another thread can wait, up to a limit, for
 * the count to reach zero.
 */
#include "facilities/updater/installs_under_way.h"

namespace kestrelbox {

Status InstallsUnderWay::run(const std::function<Status()>& install) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++running_;
  }
  // Runs without the lock, so installations may overlap and waiters can check the count.
  Status done = install();
  {
    std::lock_guard<std::mutex> guard(lock_);
    --running_;
  }
  finished_.notify_all();
  return done;
}

bool InstallsUnderWay::wait_until_none(std::chrono::steady_clock::duration limit) {
  std::unique_lock<std::mutex> guard(lock_);
  return finished_.wait_for(guard, limit, [this] { return running_ == 0; });
}

}  // namespace kestrelbox
