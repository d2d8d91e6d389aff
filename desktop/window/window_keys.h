#pragma once
// The window's own keys.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// F5 and Ctrl+R reload (or try the failed page again), Ctrl+Q quits, Ctrl+W closes the window as
// its close button does.
void connect_window_keys(DesktopShell& shell);

}  // namespace kestrelbox
