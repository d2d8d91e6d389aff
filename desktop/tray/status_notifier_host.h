#pragma once
// Whether a status-area host is on the session bus. Without one the tray icon shows nowhere, so
// the close button must not hide the window beyond reach.
#include <functional>

namespace kestrelbox {

struct TrayState;

// Follows the StatusNotifier watcher on the session bus and keeps tray.host_present up to
// date from its property and signals; nothing is polled. host_gone runs each time the last host
// goes. Call once, on the GUI thread.
void watch_status_notifier_host(TrayState& tray, std::function<void()> host_gone);

}  // namespace kestrelbox
