#pragma once
// The desktop side of the program: the window "main", its webview and web context, the schemes,
// the page messages and the tray, over the bridge state that the application owns. Built once,
// owned by the GUI event loop for the life of the process. What every room of desktop/ shares:
// the shell's state, and the GUI thread with its worker pool.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "bridge/bridge_state.h"
#include "config/config.h"
#include "desktop/shell_lifecycle.h"
#include "facilities/builtin/tray_host.h"
#include "facilities/builtin/window_host.h"
#include "facilities/opener/link_click.h"
#include "facilities/window_state/state_window.h"

namespace kestrelbox {

struct AppIndicatorLibrary;
struct DownloadCenter;

// What the window remembers while it shows the local page in place of a page it could not load.
struct LoadFailure {
  std::string failed_url;          // empty while no failure is shown
  bool certificate = false;        // a certificate problem: only the user tries again
  bool page_shown = false;         // the local page is the committed document
  bool automatic_try = false;      // the load under way was started by the schedule or the monitor
  int failed_tries = 0;            // automatic tries that failed since the page was shown anew
  bool trusted_again = false;      // the development certificate was trusted anew for this load
  guint retry_timer = 0;           // the next automatic try, when one is planned
  guint no_answer_timer = 0;       // gives a load of the service up when it never commits
  gulong network_watch = 0;        // the connectivity signal handler
  guint network_settle_timer = 0;  // waits for the network's changes to settle
};

// Crashes of the web process within the last minute (desktop/page/crash_recovery.h).
struct CrashHistory {
  std::deque<std::chrono::steady_clock::time_point> crashes;  // within kCrashWindow
};

// The engine's network process under watch (desktop/downloads/network_process.h).
struct NetworkProcessWatch {
  int pid = 0;
  int pidfd = -1;
  guint source = 0;
};

// The AppIndicator library once loaded, the published indicators (kept for the life of the
// process), their private image folders (removed at exit), and whether a status-area host is on
// the session bus to show them.
struct TrayState {
  std::shared_ptr<AppIndicatorLibrary> appindicator;
  std::vector<GObject*> indicators;
  std::vector<std::string> image_folders;
  unsigned sequence = 0;
  unsigned folder_counter = 0;
  bool host_present = false;
};

// Where the window's frame last was on the screen while it was mapped.
struct WindowPlace {
  bool known = false;
  int x = 0;
  int y = 0;
};

// Full screen has two owners: the user (F11, or a start into a window saved full screen) and the
// page (a video player's button). The page's is left with Escape and never saved.
struct FullScreen {
  bool page = false;              // the page holds the window in full screen
  bool window_own_under = false;  // the window was full screen of its own when the page took it
};

// What tells the shell's own navigations from a page's: the loads it starts, until the engine
// asks about them, and the document the window committed last.
struct ShellNavigations {
  std::deque<std::pair<std::string, std::int64_t>> own_loads;  // URL, monotonic microseconds
  std::string last_own_load;  // names the load under way before the window's first page does
  std::string committed_page;
};

struct DesktopShell {
  const AppConfig* config = nullptr;
  BridgeState* bridge = nullptr;        // the transports' state
  ShellLifecycle* lifecycle = nullptr;  // told of the window's and the process's life
  std::string web_extensions_dir;       // holds the web process extension

  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;  // the window "main"; null once destroyed
  WebKitWebView* webview = nullptr;
  std::deque<WebKitURISchemeRequest*> unanswered_requests;  // dropped for a wrong invoke key
  GMainLoop* loop = nullptr;
  CrashHistory crash_history;  // crashes of the web process in the last minute
  LoadFailure load_failure;    // the page that could not be loaded, while the local page says so
  int exit_status = 0;
  TrayState tray;
  WindowPlace place;
  DownloadCenter* downloads = nullptr;  // every download of the web context; lives for good
  UserActivations activations;          // the user's real input, spent on opens and downloads
  ShellNavigations navigations;
  NetworkProcessWatch network_process;
  FullScreen full_screen;
};

// GUI toolkit start; fails without a display.
Status init_gui();
// Whether the toolkit speaks to a Wayland compositor (else an X server, perhaps Xwayland).
bool on_wayland_display();
// Runs `task` on the GUI thread: at once when called there, else through the main context.
void post_to_gui(std::function<void()> task);
// A new reference to a GTK or WebKit object whose release always happens on the GUI thread,
// whichever thread drops the last copy: responders are often destroyed on a worker.
std::shared_ptr<GObject> gui_owned_ref(gpointer object);
// The asynchronous worker pool, created on first use.
void spawn_on_worker_pool(std::function<void()> task);

}  // namespace kestrelbox
