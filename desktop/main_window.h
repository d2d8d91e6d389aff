#pragma once
// The window "main" with its webview, and what the window shows of the program.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// Creates the window "main" hidden, loading its start URL.
void create_main_window(DesktopShell& shell);

// The window's icon in the sizes desktops pick from, made from one large PNG.
void set_window_icon_from_png(GtkWindow* window, std::string_view png);
void show_window(GtkWindow* window);

}  // namespace kestrelbox
