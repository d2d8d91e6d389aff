// Which downloads the user asked for. The engine tells, for every navigation, whether the user
// started it; a download that a navigation turns into is judged by that navigation. Downloads
// from the context menu come from a menu the user opened on that link or image.
#include "bridge/origin.h"
#include "desktop/downloads.h"

namespace kestrelbox {
namespace {

constexpr std::size_t kRememberedRequests = 64;
// A download follows its request within moments; an old request must not pay for a later one.
constexpr std::int64_t kRequestLifetimeUs = 60'000'000;

template <class Items, class Time>
void forget_old(Items& items, std::int64_t now_us, Time time_of) {
  while (!items.empty() && (items.size() > kRememberedRequests ||
                            now_us - time_of(items.front()) > kRequestLifetimeUs))
    items.pop_front();
}

bool trusted_page(const DownloadCenter& center, const std::string& page_url) {
  const Caller caller = caller_from_url(page_url);
  return caller.local || (!caller.origin.empty() && caller.origin == center.service_origin);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto& center = *static_cast<DownloadCenter*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::int64_t now = g_get_monotonic_time();
  center.navigations.push_back(
      {.url = url != nullptr ? url : "",
       .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
       .trusted_page = trusted_page(center, center.shown_page),
       .at_us = now});
  forget_old(center.navigations, now, [](const RequestedNavigation& n) { return n.at_us; });
  return FALSE;  // only noted; the window's own policy decides
}

// The document that asks for the next navigations is the one committed last, not the address
// the view shows, which changes as soon as a navigation starts.
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* url = webkit_web_view_get_uri(webview);
  static_cast<DownloadCenter*>(data)->shown_page = url != nullptr ? url : "";
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
  auto& center = *static_cast<DownloadCenter*>(data);
  const std::int64_t now = g_get_monotonic_time();
  for (const char* url :
       {webkit_hit_test_result_get_link_uri(hit), webkit_hit_test_result_get_image_uri(hit),
        webkit_hit_test_result_get_media_uri(hit)}) {
    if (url != nullptr) center.context_menu_targets.emplace_back(url, now);
  }
  forget_old(center.context_menu_targets, now, [](const auto& target) { return target.second; });
  return FALSE;
}

}  // namespace

void watch_download_requests(DownloadCenter& center, WebKitWebView* webview) {
  g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), &center);
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), &center);
  g_signal_connect(webview, "context-menu", G_CALLBACK(on_context_menu), &center);
}

DownloadStarter take_download_starter(DownloadCenter& center, const std::string& url) {
  const std::int64_t now = g_get_monotonic_time();
  forget_old(center.context_menu_targets, now, [](const auto& target) { return target.second; });
  forget_old(center.navigations, now, [](const RequestedNavigation& n) { return n.at_us; });
  for (auto it = center.context_menu_targets.rbegin(); it != center.context_menu_targets.rend();
       ++it) {
    if (it->first != url) continue;
    center.context_menu_targets.erase(std::next(it).base());
    return DownloadStarter::user;
  }
  for (auto it = center.navigations.rbegin(); it != center.navigations.rend(); ++it) {
    if (it->url != url) continue;
    const RequestedNavigation navigation = *it;
    center.navigations.erase(std::next(it).base());
    if (navigation.user_gesture) return DownloadStarter::user;
    return navigation.trusted_page ? DownloadStarter::trusted_page : DownloadStarter::other_page;
  }
  // No request of a page led here: nothing the user or a trusted page asked for.
  return DownloadStarter::other_page;
}

}  // namespace kestrelbox
