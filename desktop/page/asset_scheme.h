#pragma once
// The "shell" scheme: the program's own local pages and assets.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

void register_asset_scheme(WebKitWebContext* context);

}  // namespace kestrelbox
