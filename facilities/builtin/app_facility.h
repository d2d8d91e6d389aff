#pragma once
// The built-in facility "app": what the page may ask about the application.
#include <string>

#include "bridge/dispatch.h"

namespace kestrelbox {

struct AppIdentity {
  std::string name;  // the product name
  std::string version;
  std::string identifier;
  std::string bundle_type;    // "appimage" when started from an AppImage, else "deb"
  std::string shell_version;  // the version of this webview shell layer
};

// name, version, identifier, bundle_type, shell_version, register_listener, remove_listener.
Facility app_facility(AppIdentity identity);

}  // namespace kestrelbox
