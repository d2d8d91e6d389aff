#pragma once
#include "base/result.h"

namespace kestrelbox {

struct DesktopShell;
struct AutostartSettings;

// The tray icon with its three-item menu, built once by the setup step; the first error stops it.
Status setup_tray(DesktopShell& shell, const AutostartSettings& autostart);

// The configured tray entry "main" of assembly: the large tray image, no menu, nothing attached.
// Its error text is the fatal report.
Status create_configured_tray_entry(DesktopShell& shell);

}  // namespace kestrelbox
