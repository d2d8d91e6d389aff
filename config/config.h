#pragma once
// The compiled-in configuration. Values live in one generated translation unit per build
// (config.cpp.in); nothing here is read from outside the program.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelbox {

struct WindowConfig {
  std::string label;
  bool create;
  std::string start_url;
  std::string title;
  int width, height;
  int min_width, min_height;
  bool visible;
  bool focused;
  bool resizable, closable;
  bool decorations;
  bool always_on_top;
  bool drag_drop_enabled;  // the shell takes file drops away from the page
  bool zoom_hotkeys;
  bool javascript;
  bool devtools;
};

struct SecurityConfig {
  bool freeze_prototype;
  std::string pattern;
};

struct TrayConfig {
  std::string id;
  std::string icon_path;
  bool icon_as_template;
  bool menu_on_left_click;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool active;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string service_origin;
  std::string trusted_cert_path;  // development builds only; empty in production
  // Development builds only: the environment variable that may name another first page.
  std::string start_url_variable;
  // Development builds only: the icon file for notifications, as no icon theme knows the
  // development binary's name. Empty: the executable's name, the installed icon's.
  std::string notification_icon;
  PackageInfo package;
  WindowConfig window;
  SecurityConfig security;
  TrayConfig tray;
  UpdaterConfig updater;
  bool global_api_object;
  std::string desktop_file_id;  // the menu entry's file name, as launchers know the program
};

const AppConfig& app_config();

// The three addresses built from the service origin.
inline std::string login_url(const AppConfig& config) {
  return config.service_origin + "/auth/login";
}
inline std::string new_share_url(const AppConfig& config) {
  return config.service_origin + "/app/shares/new?desktop=pending";
}
inline std::string update_endpoint(const AppConfig& config) {
  return config.service_origin + "/api/desktop/updates/latest.json";
}

}  // namespace kestrelbox
