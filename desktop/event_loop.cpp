#include "desktop/event_loop.h"

#include <cstdlib>

#include "desktop/downloads/downloads.h"
#include "desktop/tray/tray_image_dir.h"

namespace kestrelbox {

int run_event_loop(DesktopShell& shell) {
  shell.loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(shell.loop);
  return shell.exit_status;
}

void request_exit(DesktopShell& shell, int status) {
  shell.exit_status = status;
  // The application hears of the exit while the loop and the windows still exist.
  if (shell.lifecycle) shell.lifecycle->exiting();
  // Partial files would stay hidden in the user's folder for good.
  if (shell.downloads) end_downloads(*shell.downloads);
  for (const std::string& folder : shell.tray.image_folders) remove_tray_image_folder(folder);
  shell.tray.image_folders.clear();
  if (shell.loop && g_main_loop_is_running(shell.loop)) {
    g_main_loop_quit(shell.loop);
    return;
  }
  std::exit(status);
}

}  // namespace kestrelbox
