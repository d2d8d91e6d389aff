#pragma once
// The tray entries that pages create, as the built-in tray facility sees them.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// The tray entries that pages create (desktop/tray/gtk_tray_host.cpp).
std::shared_ptr<TrayHost> make_tray_host(TrayState& tray);

}  // namespace kestrelbox
