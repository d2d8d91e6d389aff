// Full screen for the page and for the user. The engine puts the window in full screen when the
// page asks and takes it out when the page leaves (Escape, as in every browser); F11 is the
// user's own switch, and Escape also leaves the user's full screen when the page has none.
#include "desktop/window/full_screen.h"

#include "desktop/desktop_shell.h"

namespace kestrelbox {
namespace {

// Run apart from the page's scripts, so that no page can replace what it calls.
constexpr const char* kExitPageFullScreen =
    "if (document.fullscreenElement) document.exitFullscreen();";
constexpr const char* kShellWorld = "kestrelbox-shell";

bool window_is_full_screen(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

gboolean on_enter_fullscreen(WebKitWebView*, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  shell.full_screen.window_own_under = shell.window && window_is_full_screen(shell.window);
  shell.full_screen.page = true;
  return FALSE;
}

// The window's own full screen outlasts the page's: the engine is kept from ending it.
gboolean on_leave_fullscreen(WebKitWebView*, gpointer data) {
  FullScreen& full_screen = static_cast<DesktopShell*>(data)->full_screen;
  full_screen.page = false;
  return full_screen.window_own_under ? TRUE : FALSE;
}

}  // namespace

void connect_full_screen(DesktopShell& shell, WebKitWebView* webview) {
  g_signal_connect(webview, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), &shell);
  g_signal_connect(webview, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), &shell);
}

void toggle_full_screen(DesktopShell& shell) {
  if (!shell.window) return;
  if (!window_is_full_screen(shell.window)) {
    gtk_window_fullscreen(shell.window);
    return;
  }
  shell.full_screen.window_own_under = false;
  if (shell.full_screen.page && shell.webview) {
    webkit_web_view_evaluate_javascript(shell.webview, kExitPageFullScreen, -1, kShellWorld,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  gtk_window_unfullscreen(shell.window);
}

bool leave_own_full_screen(DesktopShell& shell) {
  if (!shell.window || shell.full_screen.page || !window_is_full_screen(shell.window)) return false;
  gtk_window_unfullscreen(shell.window);
  return true;
}

}  // namespace kestrelbox
