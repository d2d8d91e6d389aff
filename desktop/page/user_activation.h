#pragma once
// The user's real activations in the view, which pay for opens and downloads.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// Notes the user's real input in the view: primary-button presses, touches, and activating keys
// that the page reports on a link or a control (desktop/page/user_activation.cpp).
void watch_user_activations(DesktopShell& shell, WebKitWebView* webview);

}  // namespace kestrelbox
