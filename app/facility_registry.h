#pragma once
// The application's facilities: the built-in ones and the added ones, each with its own state,
// answering the "plugin:" commands that dispatch routes to them.
#include <memory>
#include <string>
#include <vector>

#include "bridge/dispatch.h"
#include "config/config.h"
#include "facilities/autostart/autostart.h"
#include "facilities/builtin/event_facility.h"
#include "facilities/builtin/path_facility.h"
#include "facilities/builtin/resources_facility.h"
#include "facilities/builtin/tray_host.h"
#include "facilities/builtin/window_host.h"
#include "facilities/updater/updater.h"
#include "facilities/updater/updater_work.h"

namespace kestrelbox {

// What the built-in facilities are made from.
struct BuiltinFacilityDeps {
  const AppConfig* config = nullptr;
  std::string window_label = "main";  // the window and webview that show the pages
  PathContext path;
  std::shared_ptr<WindowHost> windows;
  RunInPage run_in_page;
  std::shared_ptr<TrayHost> trays{};  // none: the tray commands answer that they are unsupported
};

struct AppFacilities {
  FacilityRegistry registry;
  // The added facilities' names in registration order: their page scripts follow it.
  std::vector<std::string> added_names;
  // The autostart operations' settings, shared by the facility, the own commands, the setup
  // step's start-at-login rule and the tray.
  AutostartSettings autostart;
  // The updater's settings and the running program's identity, shared by the facility and the
  // start-up update routine.
  UpdaterSettings updater_settings;
  UpdaterIdentity updater_identity;
  // The work of either, whose transfers the exit stops and whose installation it lets finish.
  std::shared_ptr<UpdaterWork> updater_work = std::make_shared<UpdaterWork>();
  std::shared_ptr<EventListeners> event_listeners = std::make_shared<EventListeners>();
  // Objects the page refers to by resource id, shared by every facility that makes them.
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
};

// The nine built-in facilities, in their order: path, event, window, webview, app, resources,
// image, menu, tray. Without a tray host, tray answers every command with a failure.
std::vector<Facility> builtin_facilities(const BuiltinFacilityDeps& deps,
                                         const AppFacilities& state);

// Registers the built-in facilities, then `added` in the order given (opener, notification,
// window-state, autostart, updater, as far as they exist).
void register_facilities(AppFacilities& facilities, const BuiltinFacilityDeps& deps,
                         std::vector<Facility> added);

// The process environment as it is now.
Environment environment_snapshot();

// "appimage" when `executable` runs from the AppImage the environment names (APPIMAGE, with
// `executable` inside APPDIR: appimage_file), else "deb".
std::string bundle_type(const Environment& environment, const std::string& executable);

}  // namespace kestrelbox
