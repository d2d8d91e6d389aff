#pragma once
// The built-in facilities "window" and "webview": the queries the access policy admits for
// local pages, over a WindowHost.
#include <memory>
#include <string>

#include "bridge/dispatch.h"
#include "facilities/builtin/window_host.h"

namespace kestrelbox {

// Commands take an optional "label"; without it they concern `caller_label`, the window that
// shows the calling page.
Facility window_facility(std::shared_ptr<WindowHost> host, std::string caller_label);
Facility webview_facility(std::shared_ptr<WindowHost> host, std::string caller_label);

// The first monitor whose area holds the point, if any.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x, double y);

}  // namespace kestrelbox
