#pragma once
// The GUI event loop, and the exit that ends it.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// Runs the event loop until an exit is requested; returns the requested status.
int run_event_loop(DesktopShell& shell);
// Tells the lifecycle, removes the tray images, then ends the loop; without a loop, ends the
// process.
void request_exit(DesktopShell& shell, int status);

}  // namespace kestrelbox
