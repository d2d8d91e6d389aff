#pragma once
// Start at login through an XDG autostart entry in ~/.config/autostart.
#include <string>
#include <vector>

#include "base/result.h"
#include "bridge/dispatch.h"

namespace kestrelbox {

struct AutostartSettings {
  std::string entry_name;  // the product name
  // This program's own AppImage (running_appimage_file) when UTF-8, else the running executable.
  std::string launcher_path;
  std::vector<std::string> extra_args;
};

AutostartSettings autostart_settings(const std::string& product_name);

// Quotes a path for the Exec key when it holds a reserved character; otherwise unchanged.
std::string exec_quote(const std::string& path);
std::string autostart_entry_text(const AutostartSettings& settings);

// $HOME (when set and not empty) or the password database, + "/.config/autostart/NAME.desktop".
Result<std::string> autostart_entry_path(const AutostartSettings& settings);

bool autostart_is_enabled(const AutostartSettings& settings);
Status autostart_enable(const AutostartSettings& settings);
Status autostart_disable(const AutostartSettings& settings);

// The facility "autostart": is_enabled, enable, disable.
Facility autostart_facility(const AutostartSettings& settings);

}  // namespace kestrelbox
