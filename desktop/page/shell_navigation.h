#pragma once
// The shell's own navigations, told apart from the page's; only they show local pages.
#include "desktop/desktop_shell.h"

namespace kestrelbox {

// Loads that the shell starts itself, in place of webkit_web_view_load_uri and _reload: no page
// asked for them, so they pay for nothing, and only they may show a local page.
void load_by_shell(DesktopShell& shell, const std::string& url);
void reload_by_shell(DesktopShell& shell);
// Refuses every navigation to a local page that the shell did not start, and marks each other
// navigation with whether it is the shell's own (desktop/page/shell_navigation.cpp). Connected
// before the other policies, which read the mark with is_by_shell.
void guard_navigations(DesktopShell& shell, WebKitWebView* webview);
bool is_by_shell(WebKitPolicyDecision* decision);

}  // namespace kestrelbox
