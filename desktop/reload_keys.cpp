// F5 and Ctrl+R reload whatever page the window shows; on the local page that stands in for a
// page that could not be loaded, they try that page again.
#include "desktop/desktop_shell.h"

namespace kestrelbox {
namespace {

// Seen by the window before the page: a page cannot keep the user from reloading it.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool reload =
      (key == GDK_KEY_F5 && modifiers == 0) || (key == GDK_KEY_r && modifiers == GDK_CONTROL_MASK);
  auto& shell = *static_cast<DesktopShell*>(data);
  if (!reload || !shell.webview) return FALSE;
  if (!retry_failed_page(shell)) webkit_web_view_reload(shell.webview);
  return TRUE;
}

}  // namespace

void connect_reload_keys(DesktopShell& shell, GtkWindow* window) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), &shell);
}

}  // namespace kestrelbox
