#pragma once
// The window-state facility of the application: its cache loaded now, and what the window
// "main" and the exit do to it (apply the saved state, follow moves and resizes, save a second
// after the last change, at close and at exit).
#include <memory>

#include "bridge/dispatch.h"

namespace kestrelbox {

struct DesktopShell;

class WindowStateHooks {
 public:
  explicit WindowStateHooks(DesktopShell& shell);
  Facility facility() const;
  void window_created();
  void close_requested();
  void exiting();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrelbox
