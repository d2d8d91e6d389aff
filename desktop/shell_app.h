#pragma once
// The application object: configuration, bridge state, facilities and the window "main".
// Built once by run(), owned by the GUI event loop for the life of the process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/byte_handoff.h"
#include "bridge/channel_queue.h"
#include "bridge/dispatch.h"
#include "bridge/result.h"
#include "config/config.h"
#include "facilities/autostart/autostart.h"
#include "facilities/window_state/window_state.h"
#include "src/lib/crash_recovery.h"
#include "src/lib/facility_registry.h"

namespace kestrelbox {

struct AppIndicatorLibrary;  // desktop/tray_entry.cpp

struct ShellApp {
  const AppConfig* config = nullptr;
  std::string invoke_key;
  ChannelQueue channel_queue;
  ByteHandoffs byte_handoffs;  // large byte lists of custom-scheme answers, until taken
  OwnCommandTable own_commands;
  DispatchContext dispatch;
  std::vector<std::string> page_scripts;
  // The facilities with their own state; dispatch routes "plugin:" calls to their registry.
  AppFacilities facilities;
  // The start-at-login operations' settings under their old name, for the setup step and tray.
  const AutostartSettings& autostart = facilities.autostart;

  std::string web_extensions_dir;  // holds the web process extension

  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;  // the window "main"; null once destroyed
  WebKitWebView* webview = nullptr;
  std::deque<WebKitURISchemeRequest*> unanswered_requests;  // dropped for a wrong invoke key
  GMainLoop* loop = nullptr;
  CrashHistory crash_history;  // crashes of the web process in the last minute
  int exit_status = 0;

  // Tray: the AppIndicator library once loaded, the published indicators (kept for the life of
  // the process), and whether a status-area host is on the session bus to show them.
  std::shared_ptr<AppIndicatorLibrary> appindicator;
  std::vector<GObject*> tray_indicators;
  unsigned tray_sequence = 0;
  unsigned tray_folder_counter = 0;
  bool status_notifier_host = false;
  // Run on the GUI thread, in order, when an exit is requested and before the loop quits.
  std::vector<std::function<void()>> exit_callbacks;
  // Run on the GUI thread: once the window "main" exists (before it is first shown), and when
  // its close button is pressed (before it is hidden).
  std::vector<std::function<void()>> window_created_callbacks;
  std::vector<std::function<void()>> close_request_callbacks;
};

// GUI toolkit start; fails without a display.
Status init_gui();
// Runs `task` on the GUI thread: at once when called there, else through the main context.
void post_to_gui(std::function<void()> task);
// A new reference to a GTK or WebKit object whose release always happens on the GUI thread,
// whichever thread drops the last copy: responders are often destroyed on a worker.
std::shared_ptr<GObject> gui_owned_ref(gpointer object);
// The asynchronous worker pool, created on first use.
void spawn_on_worker_pool(std::function<void()> task);

// The web context with the "ipc" and "shell" schemes and the trusted development certificate.
void create_web_context(ShellApp& app);
void register_ipc_scheme(ShellApp& app);
// Lets go of the calls held unanswered once the page that made them has gone.
void release_unanswered_requests(ShellApp& app);
void register_asset_scheme(ShellApp& app);
// The post-message transport: calls that the web process extension relays from window.ipc.
void connect_page_messages(ShellApp& app, WebKitWebView* webview);

// A link the user clicks for a new window opens in the desktop's default handler; no other
// new-window request opens anything.
void connect_new_window_policy(ShellApp& app, WebKitWebView* webview);

// The built-in window and webview facilities' view of the window "main".
std::shared_ptr<WindowHost> make_window_host(ShellApp& app);
// Every monitor of the display, in physical pixels.
std::vector<Monitor> display_monitors();
// The window-state facility's view of the window "main" (desktop/gtk_state_window.cpp).
StateWindowLookup make_state_window_lookup(ShellApp& app);
// Reports each change of the window's outer position and of its inner size.
void watch_window_geometry(ShellApp& app, std::function<void(PhysicalPosition)> moved,
                           std::function<void(PhysicalSize)> resized);
// The tray entries that pages create (desktop/gtk_tray_host.cpp).
std::shared_ptr<TrayHost> make_tray_host(ShellApp& app);
// Runs a script in the page of the webview with that label, on the GUI thread.
void run_in_page(ShellApp& app, const std::string& webview_label, const std::string& script);

// Creates the window "main" hidden, loading its start URL.
void create_main_window(ShellApp& app);
void set_window_icon_from_png(GtkWindow* window, std::string_view png);
void show_window(GtkWindow* window);

// Runs the event loop until an exit is requested; returns the requested status.
int run_event_loop(ShellApp& app);
// Gives every exit callback its notice, then ends the loop; without a loop, ends the process.
void request_exit(ShellApp& app, int status);

}  // namespace kestrelbox
