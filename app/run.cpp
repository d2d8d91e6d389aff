// Start-up and assembly of the application object.
#include "app/run.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/facility_registry.h"
#include "app/quit_signals.h"
#include "app/setup_tray.h"
#include "app/window_state_hooks.h"
#include "base/appimage.h"
#include "base/system.h"
#include "bridge/access_tables.h"
#include "bridge/invoke_key.h"
#include "bridge/origin.h"
#include "bridge/page_scripts.h"
#include "commands/command_table.h"
#include "commands/pending_files.h"
#include "desktop/event_loop.h"
#include "desktop/main_window.h"
#include "desktop/tray/gtk_tray_host.h"
#include "desktop/tray/tray_entry.h"
#include "desktop/web_context.h"
#include "desktop/window/gtk_window_host.h"
#include "facilities/autostart/autostart.h"
#include "facilities/notification/notification.h"
#include "facilities/opener/opener.h"
#include "facilities/updater/updater_facility.h"

namespace kestrelbox {
namespace {

constexpr const char* kWebExtensionFile = "libkestrelbox-web-extension.so";
// Long enough for a package manager to finish, short enough for a session that is ending.
constexpr auto kUpdaterGraceAtExit = std::chrono::seconds(10);

void register_facility(AppFacilities& facilities, Facility facility) {
  std::string name = facility.name;
  facilities.registry.emplace(std::move(name), std::move(facility));
}

// The built-in facilities see the window "main", its page and the process as it started.
BuiltinFacilityDeps builtin_facility_deps(DesktopShell& shell) {
  DesktopShell* shell_ptr = &shell;
  return {.config = shell.config,
          .window_label = shell.config->window.label,
          .path = {.environment = environment_snapshot(),
                   .current_dir = current_directory(),
                   .identifier = shell.config->identifier},
          .windows = make_window_host(shell),
          .run_in_page = [shell_ptr](
                             const std::string& label,
                             const std::string& script) { run_in_page(*shell_ptr, label, script); },
          .trays = make_tray_host(shell.tray)};
}

// The reserved channel facility through which a page fetches queued answers.
Facility channel_facility(ChannelQueue& queue) {
  return {"__SHELL_CHANNEL__", {{"fetch", [&queue](InvokeRequest request, Responder respond) {
                                   respond(channel_fetch(queue, request));
                                 }}}};
}

Status set_main_title(DesktopShell& shell, const std::string& title) {
  if (shell.window) gtk_window_set_title(shell.window, title.c_str());
  return {};
}

// The web process extension sits beside the executable in a build tree and under lib/ once
// installed. Without it no page could use the post-message transport, so it is required.
Result<std::string> find_web_extensions_dir() {
  std::string tried;
  for (const std::string& dir : shipped_file_places("web-extensions")) {
    if (g_file_test((dir + "/" + kWebExtensionFile).c_str(), G_FILE_TEST_IS_REGULAR)) return dir;
    tried += (tried.empty() ? "" : ", ") + dir;
  }
  return Error{std::string("the web process extension ") + kWebExtensionFile + " is in none of " +
               tried};
}

// The running program as the updater sees it: an AppImage is replaced as a whole file. An
// APPIMAGE inherited from another AppImage program names that program, never this one.
UpdaterIdentity updater_identity(const AppConfig& config) {
  return {.version = config.version,
          .product_name = config.product_name,
          .install_target = running_appimage_file().value_or(executable_path()),
          .extra_ca_file = config.trusted_cert_path};
}

// The updater reads its settings block now; an invalid block stops start-up.
Facility updater_facility_of(Application& app, std::function<void(std::function<void()>)> spawn) {
  Result<UpdaterSettings> settings =
      parse_updater_settings(updater_settings_block(app.config->updater));
  if (!settings) {
    fatal(
        "running the application failed: failed to initialize plugin `updater`: invalid "
        "`updater` settings block: " +
        settings.error());
  }
  app.facilities.updater_settings = *settings;
  app.facilities.updater_identity = updater_identity(*app.config);
  DesktopShell* shell = &app.shell;
  return updater_facility({.settings = *settings,
                           .identity = app.facilities.updater_identity,
                           .resources = app.facilities.resources,
                           .spawn = std::move(spawn),
                           .run_in_page =
                               [shell](const std::string& script) {
                                 run_in_page(*shell, shell->config->window.label, script);
                               },
                           .work = app.facilities.updater_work});
}

void assemble(Application& app) {
  const AppConfig& config = *app.config;
  const auto spawn = [](std::function<void()> task) { spawn_on_worker_pool(std::move(task)); };
  app.facilities.autostart = autostart_settings(config.product_name);

  // The added facilities in their fixed order; the channel facility is the bridge's own.
  std::vector<Facility> added;
  added.push_back(opener_facility(spawn));
  added.push_back(notification_facility(spawn, config.product_name, config.notification_icon));
  app.window_state = std::make_unique<WindowStateHooks>(app.shell);
  added.push_back(app.window_state->facility());
  added.push_back(autostart_facility(app.facilities.autostart));
  added.push_back(updater_facility_of(app, spawn));
  // The built-in facilities come first, then the added ones in this order.
  register_facilities(app.facilities, builtin_facility_deps(app.shell), std::move(added));
  register_facility(app.facilities, channel_facility(app.bridge.channel_queue));

  BridgeState& bridge = app.bridge;
  DesktopShell* shell = &app.shell;
  bridge.own_commands = make_command_table(
      {[shell](const std::string& title) { return set_main_title(*shell, title); },
       app.facilities.autostart, spawn});

  bridge.invoke_key = make_invoke_key();
  bridge.dispatch.service_origin = url_origin(config.service_origin);
  bridge.dispatch.window_label = config.window.label;
  bridge.dispatch.webview_label = config.window.label;
  bridge.dispatch.access = &builtin_access_tables();
  bridge.dispatch.own_commands = &bridge.own_commands;
  bridge.dispatch.facilities = &app.facilities.registry;
  bridge.dispatch.spawn = spawn;

  PageScriptOptions scripts;
  scripts.invoke_key = bridge.invoke_key;
  scripts.window_label = config.window.label;
  scripts.webview_label = config.window.label;
  scripts.freeze_prototype = config.security.freeze_prototype;
  scripts.global_api_object = config.global_api_object;
  scripts.zoom_hotkeys = config.window.zoom_hotkeys;
  scripts.facilities = app.facilities.added_names;
  bridge.page_scripts = page_scripts(scripts);

  create_web_context(app.shell);
}

// When the loop is ready: create the configured window, then run the setup step once.
gboolean on_loop_ready(gpointer data) {
  auto& app = *static_cast<Application*>(data);
  if (app.config->window.create) create_main_window(app.shell);
  Status setup = setup_step(app);
  if (!setup) fatal("Failed to setup app: error encountered during setup hook: " + setup.error());
  return G_SOURCE_REMOVE;
}

}  // namespace

void Application::window_created() {
  if (window_state) window_state->window_created();
}

void Application::close_requested() {
  if (window_state) window_state->close_requested();
}

void Application::exiting() {
  if (window_state) window_state->exiting();
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) return args;
  std::string all(contents, length);
  g_free(contents);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

void run() {
  // Before any other thread exists: children started later inherit these.
  set_certificate_location_defaults();
  // Pending files come first, before any other part of the program exists.
  std::vector<PendingFile> pending = collect_pending_files(process_arguments());
  if (!pending.empty()) set_pending_files(std::move(pending));

  // The application object lives as long as the process.
  auto* app = new Application;
  app->config = &app_config();
  app->shell.config = app->config;
  app->shell.bridge = &app->bridge;
  app->shell.lifecycle = app;

  Status gui = init_gui();
  if (!gui) fatal("running the application failed: " + gui.error());
  Result<std::string> extensions = find_web_extensions_dir();
  if (!extensions) fatal("running the application failed: " + extensions.error());
  app->shell.web_extensions_dir = std::move(*extensions);
  assemble(*app);
  // The configured tray entry; its library failing to load has its own fatal report.
  const std::string appindicator_error = load_appindicator(app->shell.tray);
  if (!appindicator_error.empty()) fatal(appindicator_error);
  Status tray_entry = create_configured_tray_entry(app->shell);
  if (!tray_entry) fatal("running the application failed: " + tray_entry.error());

  quit_on_signals(app->shell);
  g_idle_add(on_loop_ready, app);
  const int status = run_event_loop(app->shell);
  // Transfers under way stop and an installation is let finish, briefly. Work still running
  // after that would have the libraries' exit-time teardown pulled from under it, so the
  // process then ends without that teardown.
  if (!app->facilities.updater_work->quit_and_wait(kUpdaterGraceAtExit)) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  std::exit(status);
}

}  // namespace kestrelbox
