// The setup step: the update routine, start-at-login, the tray, window icon, the new-share page,
// showing the window.
#include "app/application.h"
#include "app/run.h"
#include "app/setup_tray.h"
#include "app/update_routine.h"
#include "commands/pending_files.h"
#include "config/assets.h"
#include "desktop/main_window.h"
#include "desktop/page/shell_navigation.h"
#include "facilities/autostart/autostart.h"

namespace kestrelbox {
namespace {

// Every start switches start-at-login on again; failures are ignored.
void ensure_autostart(const AutostartSettings& settings) {
  if (!autostart_is_enabled(settings)) (void)autostart_enable(settings);
}

void navigate_to_new_share_page(DesktopShell& shell) {
  if (!shell.webview || !has_pending_files()) return;
  load_by_shell(shell, new_share_url(*shell.config));
}

}  // namespace

Status setup_step(Application& app) {
  start_update_routine(app.facilities.updater_settings, app.facilities.updater_identity,
                       app.facilities.updater_work);
  ensure_autostart(app.facilities.autostart);
  Status tray = setup_tray(app.shell, app.facilities.autostart);
  if (!tray) return tray;
  if (!app.shell.window) return {};
  set_window_icon_from_png(app.shell.window, window_icon_png("window-icon"));
  navigate_to_new_share_page(app.shell);
  show_window(app.shell.window);
  return {};
}

}  // namespace kestrelbox
