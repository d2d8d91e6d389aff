// Links that ask for a new window go to the desktop's default handler, once per real activation.
// The window never opens a second webview; every other new-window request is dropped.
#include "desktop/page/new_window_policy.h"

#include <cstdio>

#include "desktop/desktop_shell.h"
#include "facilities/opener/link_click.h"
#include "facilities/opener/opener.h"

namespace kestrelbox {
namespace {

// Lives as long as the webview it watches.
struct LinkPolicy {
  // Both members are borrowed: the dispatch context and the activations must outlive the webview.
  const DispatchContext& dispatch;
  UserActivations& activations;
};

// Collects what opens_in_default_handler judges a request by. A null address becomes an empty
// string, and either Ctrl or Shift alone sets ctrl_or_shift, whatever other modifiers are held.
LinkRequest link_request(WebKitWebView* webview, WebKitNavigationAction* action, bool new_window) {
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const char* page_url = webkit_web_view_get_uri(webview);
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return {.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
          .link_clicked = webkit_navigation_action_get_navigation_type(action) ==
                          WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
          .new_window = new_window,
          .ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
          .url = url != nullptr ? url : "",
          .page_url = page_url != nullptr ? page_url : ""};
}

// TRUE ends the signal with the decision settled here; FALSE leaves it to later handlers or the
// engine's default.
gboolean on_decide_policy(WebKitWebView* webview, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Response decisions arrive through the same signal and must leave here, since the cast below
  // fits only navigation decisions.
  if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const LinkRequest request = link_request(webview, action, new_window);
  if (!opens_in_default_handler(request)) {
    if (!new_window) return FALSE;  // an ordinary navigation of the window
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto& policy = *static_cast<LinkPolicy*>(data);
  // An activation is spent only once the request has qualified, so dropped requests use none up.
  // With none left nothing opens, yet the window still ignores the navigation below.
  if (take_activation(policy.activations, g_get_monotonic_time())) {
    // The task holds its own url because request ends with this handler.
    policy.dispatch.spawn([url = request.url] {
      Status opened = open_clicked_link(url);
      if (!opened) std::fprintf(stderr, "Failed to open link: %s\n", opened.error().c_str());
    });
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void delete_link_policy(gpointer data) {
  delete static_cast<LinkPolicy*>(data);
}

}  // namespace

// Call it once per webview: setting the same key again would free the policy that the first
// handler still points to.
void connect_new_window_policy(const DispatchContext& dispatch, UserActivations& activations,
                               WebKitWebView* webview) {
  auto* policy = new LinkPolicy{dispatch, activations};
  g_object_set_data_full(G_OBJECT(webview), "kestrelbox-link-policy", policy, delete_link_policy);
  g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), policy);
}

}  // namespace kestrelbox
