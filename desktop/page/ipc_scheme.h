#pragma once
// The "ipc" scheme: bridge calls of the page over custom-scheme requests.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

void register_ipc_scheme(DesktopShell& shell);
// Lets go of the calls held unanswered once the page that made them has gone.
void release_unanswered_requests(DesktopShell& shell);

}  // namespace kestrelbox
