#pragma once
// What the window-state algorithms need of a window: a small interface that the GTK layer
// implements (desktop/window/gtk_state_window.cpp) and tests fake. Physical pixels throughout.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "facilities/builtin/window_host.h"

namespace kestrelbox {

class StateWindow {
 public:
  virtual ~StateWindow() = default;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  // Maximized, Minimized, Visible, Decorated or Fullscreen.
  virtual Result<bool> flag(WindowFlag flag) = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The page holds the window in full screen (a video player does): what the window shows now
  // is not its own, and the record keeps what it was before.
  virtual bool held_by_page() = 0;
  // Whether the windowing system tells where the window is; Wayland never does, and a record
  // then keeps the last place that was known.
  virtual bool reports_position() = 0;

  virtual Status set_decorated(bool decorated) = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status maximize() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Status show_and_focus() = 0;
};

// Finds the window that carries a label; null when there is none (any more).
using StateWindowLookup = std::function<std::unique_ptr<StateWindow>(const std::string& label)>;

}  // namespace kestrelbox
