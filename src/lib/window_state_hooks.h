#pragma once
// The window-state facility of the application: its cache loaded now, its hooks on the window
// "main" and on the exit event.
#include "bridge/dispatch.h"

namespace kestrelbox {

struct ShellApp;

Facility window_state_facility_with_hooks(ShellApp& app);

}  // namespace kestrelbox
