#pragma once
// Page messages with the web process extension: the post-message transport.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// The post-message transport: calls that the web process extension relays from window.ipc.
void connect_page_messages(DesktopShell& shell, WebKitWebView* webview);

}  // namespace kestrelbox
