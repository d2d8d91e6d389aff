#pragma once
// What becomes of the page's requests for a new window.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// A link the user clicks for a new window opens in the desktop's default handler, paid for by
// one of the user's activations; no other new-window request opens anything.
void connect_new_window_policy(const DispatchContext& dispatch, UserActivations& activations,
                               WebKitWebView* webview);

}  // namespace kestrelbox
