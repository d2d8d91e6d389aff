// Which downloads the user asked for. The engine tells, for every navigation, whether the user
// started it and which document asked; a download that a navigation turns into is judged by that
// navigation. Downloads from the context menu come from a menu the user opened on that link or
// image.
#include "desktop/desktop_shell.h"
#include "desktop/downloads/downloads.h"
#include "desktop/page/shell_navigation.h"
#include "facilities/downloads/download_requester.h"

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

std::string referer_of(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referer ? referer : "";
}

bool from_service_page(const DownloadCenter& center, const RequestedNavigation& navigation) {
  return !navigation.requester.empty() && navigation.requester == center.service_origin;
}

// Another site's navigation under the user's gesture is paid for when the engine asks about it,
// not when its answer turns it into a download: an open asked for later in the same click must
// not take the activation first. A redirect is the same request going on.
bool pay_for(DownloadCenter& center, const RequestedNavigation& navigation, bool redirect) {
  if (!navigation.user_gesture || navigation.by_shell || from_service_page(center, navigation))
    return false;
  if (redirect) return !center.navigations.empty() && center.navigations.back().paid;
  return center.activations != nullptr && take_activation(*center.activations, navigation.at_us);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto& center = *static_cast<DownloadCenter*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* url = webkit_uri_request_get_uri(request);
  RequestedNavigation navigation{
      .url = url != nullptr ? url : "",
      .by_shell = is_by_shell(decision),
      .requester = download_requester(url != nullptr ? url : "", referer_of(request)),
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
      .paid = false,
      .at_us = g_get_monotonic_time()};
  navigation.paid =
      pay_for(center, navigation, webkit_navigation_action_is_redirect(action) != FALSE);
  center.navigations.push_back(std::move(navigation));
  forget_old(center.navigations, center.navigations.back().at_us,
             [](const RequestedNavigation& n) { return n.at_us; });
  return FALSE;  // only noted; the window's own policy decides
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
  g_signal_connect(webview, "context-menu", G_CALLBACK(on_context_menu), &center);
}

DownloadDecision judge_download(DownloadCenter& center, const std::string& url) {
  const std::int64_t now = g_get_monotonic_time();
  forget_old(center.context_menu_targets, now, [](const auto& target) { return target.second; });
  forget_old(center.navigations, now, [](const RequestedNavigation& n) { return n.at_us; });
  for (auto it = center.context_menu_targets.rbegin(); it != center.context_menu_targets.rend();
       ++it) {
    if (it->first != url) continue;
    center.context_menu_targets.erase(std::next(it).base());
    return {true, "the user", false};
  }
  for (auto it = center.navigations.rbegin(); it != center.navigations.rend(); ++it) {
    if (it->url != url) continue;
    const RequestedNavigation navigation = *it;
    center.navigations.erase(std::next(it).base());
    if (navigation.by_shell) return {false, "the program's own load", false};
    if (from_service_page(center, navigation)) {
      if (navigation.user_gesture) return {true, "the user", true};
      return {allow_unprompted_download(center.unprompted, now), "the page", true};
    }
    // Any other page: the engine's gesture flag covers every link a script clicks inside the
    // user's click, so each download needs one of the user's real activations.
    return {navigation.paid, "another site", false};
  }
  // No request of a page led here: nothing the user or the service page asked for.
  return {false, "another site", false};
}

}  // namespace kestrelbox
