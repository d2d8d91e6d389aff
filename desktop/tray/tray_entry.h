#pragma once
// Tray entries published through the AppIndicator library, which is loaded at run time: a
// system without it can still build and start the program up to the point of reporting it.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/assets.h"
#include "desktop/desktop_shell.h"

namespace kestrelbox {

struct TrayEntrySpec {
  std::string id;
  RgbaImage image;
  GtkMenu* menu = nullptr;  // none when null
  std::string title;        // none when empty
};

// The text of the fatal report when no AppIndicator library loads; empty once one is loaded.
// Loads on the first call and keeps the library for the rest of the process.
std::string load_appindicator(TrayState& tray);

// Publishes one entry; the indicator lives as long as the process.
Status create_tray_entry(TrayState& tray, const TrayEntrySpec& spec);

// The images of one indicator: its own folder, made with the first image, and how many were
// written into it.
struct IndicatorImages {
  std::string folder;
  unsigned written = 0;
};

// Single steps on one indicator, for tray entries that pages create and change.
Result<GObject*> create_indicator(TrayState& tray, const std::string& id);
Status set_indicator_image(TrayState& tray, GObject* indicator, const std::string& id,
                           IndicatorImages& images, const RgbaImage& image);
void set_indicator_label(TrayState& tray, GObject* indicator, const std::string& label);
// The accessible title, which status notifier hosts show as tooltip; a no-op when the loaded
// library lacks it.
void set_indicator_title(TrayState& tray, GObject* indicator, const std::string& title);
void set_indicator_menu(TrayState& tray, GObject* indicator, GtkMenu* menu);
void set_indicator_active(TrayState& tray, GObject* indicator, bool active);
// Hides the indicator and drops it. Takes the library itself, not the application: it may run
// while the application is being torn down, and holding the library keeps its code loaded.
void release_indicator(const std::shared_ptr<AppIndicatorLibrary>& library, GObject* indicator);

// The id of a new tray icon: the process id and the next sequence number, joined by "-".
std::string next_tray_id(TrayState& tray);

}  // namespace kestrelbox
