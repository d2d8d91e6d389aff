// Where the window goes when the user closes it, and how it comes back: hidden to the tray while a
// status-area host shows the tray icon, minimized otherwise, so that it is never out of reach;
// and back exactly where it was.
#include "desktop/window/window_presence.h"

#include "desktop/desktop_shell.h"

namespace kestrelbox {
namespace {

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  if (shell.lifecycle) shell.lifecycle->close_requested();
  if (shell.tray.host_present) {
    gtk_widget_hide(widget);
  } else {
    gtk_window_iconify(GTK_WINDOW(widget));
  }
  return TRUE;
}

// While mapped GTK reads the frame's place from the display; once unmapped it answers from what
// it last asked for, which is stale after the user or the window manager moved the window.
gboolean on_configure_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  if (gtk_widget_get_mapped(widget)) {
    WindowPlace& place = static_cast<DesktopShell*>(data)->place;
    gtk_window_get_position(GTK_WINDOW(widget), &place.x, &place.y);
    place.known = true;
  }
  return FALSE;
}

// A window mapped again is placed from its position request; without one matching where it was,
// window managers place it anew.
void on_hide(GtkWidget* widget, gpointer data) {
  const WindowPlace& place = static_cast<DesktopShell*>(data)->place;
  if (place.known) gtk_window_move(GTK_WINDOW(widget), place.x, place.y);
}

gboolean iconify_once_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(iconify_once_mapped),
                                       nullptr);
  gtk_window_iconify(GTK_WINDOW(widget));
  gtk_window_set_focus_on_map(GTK_WINDOW(widget), TRUE);
  return FALSE;
}

}  // namespace

void connect_window_presence(DesktopShell& shell) {
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
  g_signal_connect(shell.window, "configure-event", G_CALLBACK(on_configure_event), &shell);
  g_signal_connect(shell.window, "hide", G_CALLBACK(on_hide), &shell);
}

void bring_back_minimized(DesktopShell& shell) {
  if (!shell.window || gtk_widget_get_visible(GTK_WIDGET(shell.window))) return;
  if (on_wayland_display()) {
    // Wayland minimizes only a window that is there: one iconified before it is mapped comes
    // back normal and focused.
    gtk_window_set_focus_on_map(shell.window, FALSE);
    g_signal_connect(shell.window, "map-event", G_CALLBACK(iconify_once_mapped), nullptr);
  } else {
    // Iconified before it is mapped, the window appears only in the taskbar.
    gtk_window_iconify(shell.window);
  }
  gtk_widget_show(GTK_WIDGET(shell.window));
}

}  // namespace kestrelbox
