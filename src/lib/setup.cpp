// The setup step: the update routine, start-at-login, the tray, window icon, the new-share page,
// showing the window.
#include "config/assets.h"
#include "desktop/shell_app.h"
#include "facilities/autostart/autostart.h"
#include "src/commands/pending_files.h"
#include "src/lib/lib.h"
#include "src/lib/setup_tray.h"
#include "src/lib/update_routine.h"

namespace kestrelbox {
namespace {

// Every start switches start-at-login on again; failures are ignored.
void ensure_autostart(const AutostartSettings& settings) {
  if (!autostart_is_enabled(settings)) (void)autostart_enable(settings);
}

void navigate_to_new_share_page(ShellApp& app) {
  if (!app.webview || !has_pending_files()) return;
  webkit_web_view_load_uri(app.webview, new_share_url(*app.config).c_str());
}

}  // namespace

Status setup_step(ShellApp& app) {
  start_update_routine(app);
  ensure_autostart(app.autostart);
  Status tray = setup_tray(app);
  if (!tray) return tray;
  if (!app.window) return {};
  set_window_icon_from_png(app.window, window_icon_png("window-icon"));
  navigate_to_new_share_page(app);
  show_window(app.window);
  return {};
}

}  // namespace kestrelbox
