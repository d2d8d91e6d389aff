#pragma once
// The signals a desktop ends programs with (SIGTERM at logout and shutdown, SIGINT from a
// terminal, SIGHUP when the terminal goes) end this one as its tray's quit does.
namespace kestrelbox {

struct DesktopShell;

// From now on each of these signals runs every exit step on the GUI loop, then the process exits
// with status 0. A second signal while the exit steps run ends the process at once.
void quit_on_signals(DesktopShell& shell);

}  // namespace kestrelbox
