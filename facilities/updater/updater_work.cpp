/*
 * Counts the jobs under way in running_, guarded by lock_, so that quit_and_wait can first raise
 * the quit flag and then wait for zero.
 */
#include "facilities/updater/updater_work.h"

namespace kestrelbox {

void UpdaterWork::run(const std::function<void()>& job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++running_;
  }
  // Counted out however the job ends.
  const auto done = [this](void*) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      --running_;
    }
    finished_.notify_all();
  };
  // Passes `this` because unique_ptr skips its deleter for a null pointer.
  std::unique_ptr<void, decltype(done)> counted(this, done);
  job();
}

Status UpdaterWork::install(const std::function<Status(QuitWatch&)>& installation) {
  Status done = Error{kNotInstalledQuitting};
  run([&] {
    // Tested inside the counted run, so an installation that passes the test is already being
    // waited for.
    if (!watch_.quitting()) done = installation(watch_);
  });
  return done;
}

bool UpdaterWork::quit_and_wait(std::chrono::steady_clock::duration limit) {
  watch_.quit();
  std::unique_lock<std::mutex> guard(lock_);
  return finished_.wait_for(guard, limit, [this] { return running_ == 0; });
}

}  // namespace kestrelbox
