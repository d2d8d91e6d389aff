#pragma once
// A page of the window that cannot be loaded, and the local page shown in its place.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// A page of the window that fails to load is replaced by a local page that says why; it is
// tried again by itself (unless its certificate was refused) and when the network comes back.
void connect_load_failure(DesktopShell& shell, WebKitWebView* webview);
// Loads the page that failed again at the user's request; false when no failure is shown.
bool retry_failed_page(DesktopShell& shell);

}  // namespace kestrelbox
