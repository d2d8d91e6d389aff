#include "app/quit_signals.h"

#include <glib-unix.h>

#include <csignal>

#include "desktop/desktop_shell.h"
#include "desktop/event_loop.h"

namespace kestrelbox {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

gboolean on_quit_signal(gpointer data) {
  // The signals' default action comes back first, so a second one ends the process even while
  // an exit step holds the GUI loop.
  for (int signal : kQuitSignals) std::signal(signal, SIG_DFL);
  request_exit(*static_cast<DesktopShell*>(data), 0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void quit_on_signals(DesktopShell& shell) {
  for (int signal : kQuitSignals) g_unix_signal_add(signal, on_quit_signal, &shell);
}

}  // namespace kestrelbox
