// The window's own keys, seen by the window before the page, so that no page can keep the user
// from them: F5 and Ctrl+R reload the page shown (on the local page that stands in for a page
// that could not be loaded, they try that page again), Ctrl+Q quits as the tray's "Beenden" does,
// Ctrl+W closes the window as its close button does, F11 switches full screen, and Escape leaves
// the window's own full screen.
#include "desktop/window/window_keys.h"

#include <gdk/gdkkeysyms.h>

#include "desktop/desktop_shell.h"
#include "desktop/event_loop.h"
#include "desktop/page/load_failure.h"
#include "desktop/page/shell_navigation.h"
#include "desktop/window/full_screen.h"

namespace kestrelbox {
namespace {

void reload(DesktopShell& shell) {
  if (shell.webview && !retry_failed_page(shell)) reload_by_shell(shell);
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key == GDK_KEY_F5 && modifiers == 0) {
    reload(shell);
    return TRUE;
  }
  if (key == GDK_KEY_F11 && modifiers == 0) {
    toggle_full_screen(shell);
    return TRUE;
  }
  if (key == GDK_KEY_Escape && modifiers == 0) return leave_own_full_screen(shell);
  if (modifiers != GDK_CONTROL_MASK) return FALSE;
  switch (key) {
    case GDK_KEY_r:
      reload(shell);
      return TRUE;
    case GDK_KEY_q:
      request_exit(shell, 0);
      return TRUE;
    case GDK_KEY_w:
      gtk_window_close(GTK_WINDOW(widget));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void connect_window_keys(DesktopShell& shell) {
  g_signal_connect(shell.window, "key-press-event", G_CALLBACK(on_key_press), &shell);
}

}  // namespace kestrelbox
