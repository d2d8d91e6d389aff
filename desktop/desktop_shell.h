#pragma once
// The desktop side of the program: the window "main", its webview and web context, the schemes,
// the page messages and the tray, over the bridge state that the application owns. Built once,
// owned by the GUI event loop for the life of the process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/result.h"
#include "config/config.h"
#include "desktop/crash_recovery.h"
#include "desktop/load_failure.h"
#include "desktop/network_process.h"
#include "desktop/shell_lifecycle.h"
#include "desktop/tray_entry.h"
#include "facilities/builtin/tray_host.h"
#include "facilities/builtin/window_host.h"
#include "facilities/opener/link_click.h"
#include "facilities/window_state/state_window.h"

namespace kestrelbox {

struct DownloadCenter;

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

// The web context with the "ipc" and "shell" schemes, the trusted development certificate and
// the downloads.
void create_web_context(DesktopShell& shell);
// Development builds trust their service's certificate for every host it names.
void trust_development_certificate(DesktopShell& shell);
// A network process the engine started anew knows nothing of that trust: when the certificate
// it refused is the development one, it is told again (true), and the load may be tried again.
bool trust_development_certificate_again(DesktopShell& shell, GTlsCertificate* refused);
void register_ipc_scheme(DesktopShell& shell);
// Lets go of the calls held unanswered once the page that made them has gone.
void release_unanswered_requests(DesktopShell& shell);
void register_asset_scheme(WebKitWebContext* context);
// The post-message transport: calls that the web process extension relays from window.ipc.
void connect_page_messages(DesktopShell& shell, WebKitWebView* webview);

// A link the user clicks for a new window opens in the desktop's default handler, paid for by
// one of the user's activations; no other new-window request opens anything.
void connect_new_window_policy(const DispatchContext& dispatch, UserActivations& activations,
                               WebKitWebView* webview);
// Notes the user's real input in the view: primary-button presses, touches, and activating keys
// that the page reports on a link or a control (desktop/user_activation.cpp).
void watch_user_activations(DesktopShell& shell, WebKitWebView* webview);

// Loads that the shell starts itself, in place of webkit_web_view_load_uri and _reload: no page
// asked for them, so they pay for nothing, and only they may show a local page.
void load_by_shell(DesktopShell& shell, const std::string& url);
void reload_by_shell(DesktopShell& shell);
// Refuses every navigation to a local page that the shell did not start, and marks each other
// navigation with whether it is the shell's own (desktop/shell_navigation.cpp). Connected before
// the other policies, which read the mark with is_by_shell.
void guard_navigations(DesktopShell& shell, WebKitWebView* webview);
bool is_by_shell(WebKitPolicyDecision* decision);

// What the webview's context menu needs to know; see desktop/context_menu_plan.h.
struct ContextMenuPolicy {
  std::string service_origin;  // links elsewhere open in the desktop's default handler
  bool devtools = false;       // "Inspect Element" is offered
  // Runs a task on the asynchronous worker pool; opening a link waits for the launcher.
  std::function<void(std::function<void()>)> spawn;
};
// Removes the context-menu items that cannot work in this single window and lets the link items
// that would need a second one open the link in the desktop's default handler.
void connect_context_menu(WebKitWebView* webview, ContextMenuPolicy policy);

// Spell checking in text fields, in the languages of the user's locale that have a dictionary
// (German and English when it names none).
void enable_spell_checking(WebKitWebContext* context);

// The built-in window and webview facilities' view of the window "main".
std::shared_ptr<WindowHost> make_window_host(DesktopShell& shell);
// Every monitor of the display, in physical pixels.
std::vector<Monitor> display_monitors();
// The window-state facility's view of the window "main" (desktop/gtk_state_window.cpp).
StateWindowLookup make_state_window_lookup(DesktopShell& shell);
// Reports each change of the window's outer position and of its inner size.
void watch_window_geometry(DesktopShell& shell, std::function<void(PhysicalPosition)> moved,
                           std::function<void(PhysicalSize)> resized);
// The tray entries that pages create (desktop/gtk_tray_host.cpp).
std::shared_ptr<TrayHost> make_tray_host(TrayState& tray);
// Runs a script in the page of the webview with that label, on the GUI thread.
void run_in_page(DesktopShell& shell, const std::string& webview_label, const std::string& script);

// A page of the window that fails to load is replaced by a local page that says why; it is
// tried again by itself (unless its certificate was refused) and when the network comes back.
void connect_load_failure(DesktopShell& shell, WebKitWebView* webview);
// Loads the page that failed again at the user's request; false when no failure is shown.
bool retry_failed_page(DesktopShell& shell);

// Creates the window "main" hidden, loading its start URL.
void create_main_window(DesktopShell& shell);
// The close button hides the window while a status-area host shows the tray icon, else
// minimizes it; a window hidden and shown again comes back where it was.
void connect_window_presence(DesktopShell& shell);
// Shows the window minimized when it is hidden: used when the tray icon can no longer be shown.
void bring_back_minimized(DesktopShell& shell);
// F5 and Ctrl+R reload (or try the failed page again), Ctrl+Q quits, Ctrl+W closes the window as
// its close button does.
void connect_window_keys(DesktopShell& shell);
// Notes when the page holds the window in full screen (desktop/full_screen.cpp).
void connect_full_screen(DesktopShell& shell, WebKitWebView* webview);
// F11: the window's own full screen on or off; off also ends the page's.
void toggle_full_screen(DesktopShell& shell);
// Escape: leaves the window's own full screen when the page holds none; false when there is
// nothing to leave, and the page gets the key.
bool leave_own_full_screen(DesktopShell& shell);
// The window's icon in the sizes desktops pick from, made from one large PNG.
void set_window_icon_from_png(GtkWindow* window, std::string_view png);
void show_window(GtkWindow* window);

// Runs the event loop until an exit is requested; returns the requested status.
int run_event_loop(DesktopShell& shell);
// Tells the lifecycle, removes the tray images, then ends the loop; without a loop, ends the
// process.
void request_exit(DesktopShell& shell, int status);

}  // namespace kestrelbox
