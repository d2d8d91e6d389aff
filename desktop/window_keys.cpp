// The window's own keys, taken before the page sees them: Ctrl+Q quits as the tray's "Beenden"
// does, Ctrl+W closes the window as its close button does.
#include <gdk/gdkkeysyms.h>

#include "desktop/desktop_shell.h"

namespace kestrelbox {
namespace {

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  const GdkModifierType modifiers = gtk_accelerator_get_default_mod_mask();
  if ((event->state & modifiers) != GDK_CONTROL_MASK) return FALSE;
  switch (gdk_keyval_to_lower(event->keyval)) {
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
