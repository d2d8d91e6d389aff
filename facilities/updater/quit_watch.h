#pragma once
// What an installation must know of quitting: whether it has begun, and which of its children
// to end then. A password dialog left open would outlive the program and ask for nothing.
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace kestrelbox {

inline constexpr const char* kNotInstalledQuitting =
    "the update was not installed: the program is quitting";

class QuitWatch {
 public:
  // Set once quitting begins; transfers watch it too.
  std::shared_ptr<const std::atomic<bool>> flag() const { return quitting_; }
  bool quitting() const { return *quitting_; }

  // The process group `group` (a child that leads its own) is killed when quitting begins, or at
  // once if it has, until `forget`. Forget it before reaping the child, so the number never
  // names another process by then.
  void end_at_quit(pid_t group);
  void forget(pid_t group);

  // Begins quitting and kills every group still watched.
  void quit();

 private:
  std::shared_ptr<std::atomic<bool>> quitting_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex lock_;
  std::set<pid_t> groups_;
};

}  // namespace kestrelbox
