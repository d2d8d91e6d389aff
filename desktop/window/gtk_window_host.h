#pragma once
// The window "main" as the built-in window and webview facilities see it.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// The built-in window and webview facilities' view of the window "main".
std::shared_ptr<WindowHost> make_window_host(DesktopShell& shell);
// Every monitor of the display, in physical pixels.
std::vector<Monitor> display_monitors();

// Runs a script in the page of the webview with that label, on the GUI thread.
void run_in_page(DesktopShell& shell, const std::string& webview_label, const std::string& script);

}  // namespace kestrelbox
