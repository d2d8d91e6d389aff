#include "facilities/updater/quit_watch.h"

#include <signal.h>

namespace kestrelbox {

void QuitWatch::end_at_quit(pid_t group) {
  std::lock_guard<std::mutex> guard(lock_);
  if (*quitting_) {
    ::kill(-group, SIGKILL);
    return;
  }
  groups_.insert(group);
}

void QuitWatch::forget(pid_t group) {
  std::lock_guard<std::mutex> guard(lock_);
  groups_.erase(group);
}

void QuitWatch::quit() {
  std::lock_guard<std::mutex> guard(lock_);
  *quitting_ = true;
  // A dialog holds nothing worth a gentler end; it must not outlive the program.
  for (const pid_t group : groups_) ::kill(-group, SIGKILL);
}

}  // namespace kestrelbox
