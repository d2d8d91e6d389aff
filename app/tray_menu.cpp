/*
 * Maps a menu item id or a tray click to an action on the window, the autostart setting or the
 * quit callback, all handed in through TrayActions. The open item and a left click share one path.
 */
#include "app/tray_menu.h"

namespace kestrelbox {
namespace {

void open_window(TrayWindow& window) {
  if (!window.exists()) return;
  // Each step is tried even when an earlier one failed; the page is left as it is.
  window.show();
  window.unminimize();
  window.focus();
}

}  // namespace

const std::vector<TrayMenuItem>& tray_menu_items() {
  // Built on the first call and kept, so the returned reference stays valid. The ids must match
  // the strings compared in handle_tray_menu.
  static const std::vector<TrayMenuItem> items = {
      {"open", "Kestrelbox \u00f6ffnen"},
      {"autostart", "\u2713 Autostart"},
      {"quit", "Beenden"},
  };
  return items;
}

void toggle_autostart(const AutostartSettings& settings) {
  if (autostart_is_enabled(settings)) {
    (void)autostart_disable(settings);
  } else {
    (void)autostart_enable(settings);
  }
}

void handle_tray_menu(const TrayActions& actions, std::string_view item_id) {
  if (item_id == "open") {
    open_window(actions.window);
  } else if (item_id == "autostart") {
    toggle_autostart(actions.autostart);
  } else if (item_id == "quit") {
    actions.quit();
  }
}

void handle_tray_click(const TrayActions& actions, const TrayEvent& event) {
  // A click reported as a press and then a release opens the window once, on the release.
  if (event.kind == TrayEventKind::click && event.button == MouseButton::left &&
      event.state == ButtonState::released) {
    open_window(actions.window);
  }
}

}  // namespace kestrelbox
