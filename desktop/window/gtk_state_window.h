#pragma once
// The window "main" as the window-state facility sees it.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// The window-state facility's view of the window "main" (desktop/window/gtk_state_window.cpp).
StateWindowLookup make_state_window_lookup(DesktopShell& shell);
// Reports each change of the window's outer position and of its inner size.
void watch_window_geometry(DesktopShell& shell, std::function<void(PhysicalPosition)> moved,
                           std::function<void(PhysicalSize)> resized);

}  // namespace kestrelbox
