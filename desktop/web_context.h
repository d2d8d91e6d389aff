#pragma once
// The web context of the window: schemes, certificates, spell checking and downloads.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// The web context with the "ipc" and "shell" schemes, the trusted development certificate and
// the downloads.
void create_web_context(DesktopShell& shell);

}  // namespace kestrelbox
