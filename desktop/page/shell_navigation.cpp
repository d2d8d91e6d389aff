// The shell's own navigations and the pages only they may show. A load the shell starts itself
// (the start page, a try of a page that failed, the reload after a crash, F5) is no page's
// request, and neither is one that its local page asks for: the local page shows nothing but
// the shell's own content. Local pages (the asset scheme) are shown only by such loads, never by
// a page, a frame, a redirect, a history step or a new window of remote content.
#include "desktop/page/shell_navigation.h"

#include <cstdio>
#include <cstring>

#include "bridge/origin.h"
#include "desktop/desktop_shell.h"

namespace kestrelbox {
namespace {

constexpr const char* kByShellKey = "kestrelbox-by-shell";

// The engine asks about a load within moments of its start; one it never asked about (the
// load was replaced at once) must not stay to cover a page's navigation later.
constexpr std::int64_t kOwnLoadLifetimeUs = 10'000'000;

bool is_local_page(const std::string& url) {
  return g_str_has_prefix(url.c_str(), kAssetScheme) && url[std::strlen(kAssetScheme)] == ':';
}

void note_own_load(ShellNavigations& navigations, const std::string& url) {
  navigations.own_loads.emplace_back(url, g_get_monotonic_time());
  navigations.last_own_load = url;
}

bool take_own_load(ShellNavigations& navigations, const std::string& url, std::int64_t now_us) {
  auto& loads = navigations.own_loads;
  while (!loads.empty() && now_us - loads.front().second > kOwnLoadLifetimeUs) loads.pop_front();
  for (auto it = loads.begin(); it != loads.end(); ++it) {
    if (it->first != url) continue;
    loads.erase(it);
    return true;
  }
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto& shell = *static_cast<DesktopShell*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  const bool redirect = webkit_navigation_action_is_redirect(action) != FALSE;
  const std::int64_t now = g_get_monotonic_time();
  const bool own_load = !redirect && take_own_load(shell.navigations, url, now);
  const bool from_local_page = is_local_page(shell.navigations.committed_page);
  // A server's redirect is the server's choice, whoever started the load.
  if (is_local_page(url) && (redirect || !(own_load || from_local_page))) {
    std::fprintf(stderr, "Navigation refused: only the program itself opens %s\n",
                 url.substr(0, 200).c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Read by the policies connected after this one.
  g_object_set_data(G_OBJECT(decision), kByShellKey, GINT_TO_POINTER(own_load || from_local_page));
  return FALSE;  // the window's other policies decide the rest
}

// The document that asks for the next navigations is the one committed last, not the address
// the view shows, which changes as soon as a navigation starts.
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* url = webkit_web_view_get_uri(webview);
  static_cast<DesktopShell*>(data)->navigations.committed_page = url ? url : "";
}

}  // namespace

bool is_by_shell(WebKitPolicyDecision* decision) {
  return g_object_get_data(G_OBJECT(decision), kByShellKey) != nullptr;
}

void load_by_shell(DesktopShell& shell, const std::string& url) {
  if (!shell.webview) return;
  note_own_load(shell.navigations, url);
  webkit_web_view_load_uri(shell.webview, url.c_str());
}

void reload_by_shell(DesktopShell& shell) {
  if (!shell.webview) return;
  const char* url = webkit_web_view_get_uri(shell.webview);
  if (url) note_own_load(shell.navigations, url);
  webkit_web_view_reload(shell.webview);
}

void guard_navigations(DesktopShell& shell, WebKitWebView* webview) {
  g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), &shell);
}

}  // namespace kestrelbox
