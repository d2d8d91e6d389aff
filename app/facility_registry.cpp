#include "app/facility_registry.h"

#include <glib.h>

#include <utility>

#include "base/appimage.h"
#include "base/system.h"
#include "facilities/builtin/app_facility.h"
#include "facilities/builtin/image_facility.h"
#include "facilities/builtin/menu_facility.h"
#include "facilities/builtin/tray_facility.h"
#include "facilities/builtin/window_facility.h"

namespace kestrelbox {

std::vector<Facility> builtin_facilities(const BuiltinFacilityDeps& deps,
                                         const AppFacilities& state) {
  const AppConfig& config = *deps.config;
  std::vector<Facility> facilities;
  facilities.push_back(path_facility(deps.path));
  facilities.push_back(event_facility(state.event_listeners, deps.window_label, deps.run_in_page));
  facilities.push_back(window_facility(deps.windows, deps.window_label));
  facilities.push_back(webview_facility(deps.windows, deps.window_label));
  facilities.push_back(
      app_facility({.name = config.product_name,
                    .version = config.version,
                    .identifier = config.identifier,
                    .bundle_type = bundle_type(deps.path.environment, executable_path()),
                    // The shell layer ships with the program: one version.
                    .shell_version = config.version}));
  facilities.push_back(resources_facility(state.resources));
  facilities.push_back(image_facility(state.resources));
  facilities.push_back(menu_facility(state.resources));
  // The tray name is registered either way, so without a host its commands still reach a facility
  // that answers them.
  facilities.push_back(deps.trays ? tray_facility(state.resources, deps.trays)
                                  : unsupported_facility("tray"));
  return facilities;
}

void register_facilities(AppFacilities& facilities, const BuiltinFacilityDeps& deps,
                         std::vector<Facility> added) {
  for (Facility& facility : builtin_facilities(deps, facilities)) {
    // The key needs its own string: moving the facility into the registry takes its name member
    // along.
    std::string name = facility.name;
    facilities.registry.insert_or_assign(std::move(name), std::move(facility));
  }
  for (Facility& facility : added) {
    // Recorded before the move below empties the facility. Two added facilities with one name
    // would be listed twice here, while the registry keeps only the later one.
    facilities.added_names.push_back(facility.name);
    std::string name = facility.name;
    facilities.registry.insert_or_assign(std::move(name), std::move(facility));
  }
}

Environment environment_snapshot() {
  Environment environment;
  // GLib returns a newly allocated, null-terminated array of names without values, so each value
  // is looked up separately and the array is released with g_strfreev.
  gchar** names = g_listenv();
  for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
    if (const gchar* value = g_getenv(*name)) environment.emplace(*name, value);
  }
  g_strfreev(names);
  return environment;
}

std::string bundle_type(const Environment& environment, const std::string& executable) {
  // Yields null for an unset variable and a pointer to an empty string for one set to nothing, so
  // the two stay distinct. The pointer borrows from the map and is valid only while the map is
  // unchanged.
  const auto value = [&environment](const char* name) -> const char* {
    auto found = environment.find(name);
    return found != environment.end() ? found->second.c_str() : nullptr;
  };
  return appimage_file(value("APPIMAGE"), value("APPDIR"), executable) ? "appimage" : "deb";
}

}  // namespace kestrelbox
