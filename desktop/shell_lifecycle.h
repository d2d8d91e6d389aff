#pragma once
// What the application hears of the window's and the process's life, on the GUI thread.

namespace kestrelbox {

class ShellLifecycle {
 public:
  virtual ~ShellLifecycle() = default;
  // The window "main" exists and loads its start page, before it is first shown.
  virtual void window_created() = 0;
  // Its close button was pressed, before it is hidden or minimized.
  virtual void close_requested() = 0;
  // An exit was requested; the loop and the window still exist.
  virtual void exiting() = 0;
};

}  // namespace kestrelbox
