#pragma once
// Where the closed window goes, and how it comes back.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// The close button hides the window while a status-area host shows the tray icon, else
// minimizes it; a window hidden and shown again comes back where it was.
void connect_window_presence(DesktopShell& shell);
// Shows the window minimized when it is hidden: used when the tray icon can no longer be shown.
void bring_back_minimized(DesktopShell& shell);

}  // namespace kestrelbox
