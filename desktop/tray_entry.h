#pragma once
// Tray entries published through the AppIndicator library, which is loaded at run time: a
// system without it can still build and start the program up to the point of reporting it.
#include <gtk/gtk.h>

#include <string>

#include "bridge/result.h"
#include "config/assets.h"

namespace kestrelbox {

struct ShellApp;

struct TrayEntrySpec {
  std::string id;
  RgbaImage image;
  GtkMenu* menu = nullptr;  // none when null
  std::string title;        // none when empty
};

// The text of the fatal report when no AppIndicator library loads; empty once one is loaded.
// Loads on the first call and keeps the library for the rest of the process.
std::string load_appindicator(ShellApp& app);

// Publishes one entry; the indicator lives as long as the process.
Status create_tray_entry(ShellApp& app, const TrayEntrySpec& spec);

// The id of a new tray icon: the process id and the next sequence number, joined by "-".
std::string next_tray_id(ShellApp& app);

}  // namespace kestrelbox
