// The user's real input in the view, which no page can make: a press of the primary button, a
// touch, or an activating key (Enter, space) on a link or a control. The window sees every key
// before the page does but not where it lands; the web process extension reports each one that
// reached a link or a control, never one in a text field, so typing earns nothing.
#include "desktop/page/user_activation.h"

#include <cstring>

#include "desktop/desktop_shell.h"
#include "desktop/web_process/page_channel.h"

namespace kestrelbox {
namespace {

bool is_activation_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return true;
    default:
      return false;
  }
}

// Seen here before the engine hands the event to the page. A double click's extra event does
// not count; its two presses do.
gboolean on_input_event(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& activations = *static_cast<UserActivations*>(data);
  const std::int64_t now = g_get_monotonic_time();
  guint button = 0;
  guint keyval = 0;
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
      if (gdk_event_get_button(event, &button) && button == GDK_BUTTON_PRIMARY)
        note_activation(activations, now);
      break;
    case GDK_TOUCH_BEGIN:
      note_activation(activations, now);
      break;
    case GDK_KEY_PRESS:
      if (gdk_event_get_keyval(event, &keyval) && is_activation_key(keyval))
        note_activation_key(activations, now);
      break;
    default:
      break;
  }
  return FALSE;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (std::strcmp(webkit_user_message_get_name(message), kActivationKeyName) != 0) return FALSE;
  (void)confirm_activation_key(*static_cast<UserActivations*>(data), g_get_monotonic_time());
  return TRUE;
}

}  // namespace

void watch_user_activations(DesktopShell& shell, WebKitWebView* webview) {
  g_signal_connect(webview, "event", G_CALLBACK(on_input_event), &shell.activations);
  g_signal_connect(webview, "user-message-received", G_CALLBACK(on_user_message),
                   &shell.activations);
}

}  // namespace kestrelbox
