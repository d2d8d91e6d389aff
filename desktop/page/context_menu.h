#pragma once
// The webview's context menu in this single window.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// What the webview's context menu needs to know; see desktop/page/context_menu_plan.h.
struct ContextMenuPolicy {
  std::string service_origin;  // links elsewhere open in the desktop's default handler
  bool devtools = false;       // "Inspect Element" is offered
  // Runs a task on the asynchronous worker pool; opening a link waits for the launcher.
  std::function<void(std::function<void()>)> spawn;
};
// Removes the context-menu items that cannot work in this single window and lets the link items
// that would need a second one open the link in the desktop's default handler.
void connect_context_menu(WebKitWebView* webview, ContextMenuPolicy policy);

}  // namespace kestrelbox
