#pragma once
// Full screen, the user's own and the page's.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// Notes when the page holds the window in full screen (desktop/window/full_screen.cpp).
void connect_full_screen(DesktopShell& shell, WebKitWebView* webview);
// F11: the window's own full screen on or off; off also ends the page's.
void toggle_full_screen(DesktopShell& shell);
// Escape: leaves the window's own full screen when the page holds none; false when there is
// nothing to leave, and the page gets the key.
bool leave_own_full_screen(DesktopShell& shell);

}  // namespace kestrelbox
