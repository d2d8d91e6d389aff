#pragma once
// The engine's network process, which loads every page and writes every download. When it ends,
// the engine starts a new one for the next load but tells it nothing of what the old one was
// told, and the downloads it wrote hear nothing at all.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// Starts watching the network process under way, unless it is watched already.
void watch_network_process(DesktopShell& shell);
// Watches it from the window's first page on.
void connect_network_process_watch(DesktopShell& shell, WebKitWebView* webview);

}  // namespace kestrelbox
