#pragma once
// Tray entries published through the AppIndicator library, which is loaded at run time: a
// system without it can still build and start the program up to the point of reporting it.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "bridge/result.h"
#include "config/assets.h"

namespace kestrelbox {

struct ShellApp;
struct AppIndicatorLibrary;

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

// The images of one indicator: its own folder, made with the first image, and how many were
// written into it.
struct IndicatorImages {
  std::string folder;
  unsigned written = 0;
};

// Single steps on one indicator, for tray entries that pages create and change.
Result<GObject*> create_indicator(ShellApp& app, const std::string& id);
Status set_indicator_image(ShellApp& app, GObject* indicator, const std::string& id,
                           IndicatorImages& images, const RgbaImage& image);
void set_indicator_label(ShellApp& app, GObject* indicator, const std::string& label);
// The accessible title, which status notifier hosts show as tooltip; a no-op when the loaded
// library lacks it.
void set_indicator_title(ShellApp& app, GObject* indicator, const std::string& title);
void set_indicator_menu(ShellApp& app, GObject* indicator, GtkMenu* menu);
void set_indicator_active(ShellApp& app, GObject* indicator, bool active);
// Hides the indicator and drops it. Takes the library itself, not the application: it may run
// while the application is being torn down, and holding the library keeps its code loaded.
void release_indicator(const std::shared_ptr<AppIndicatorLibrary>& library, GObject* indicator);

// The id of a new tray icon: the process id and the next sequence number, joined by "-".
std::string next_tray_id(ShellApp& app);

}  // namespace kestrelbox
