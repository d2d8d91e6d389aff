// Pages that cannot be loaded: the local page that says why in their place, and the tries that
// bring them back once the service answers.
#include "desktop/page/load_failure.h"

#include <cstdio>
#include <utility>

#include "bridge/origin.h"
#include "desktop/desktop_shell.h"
#include "desktop/page/development_certificate.h"
#include "desktop/page/retry_schedule.h"
#include "desktop/page/shell_navigation.h"
#include "desktop/page/unreachable_page.h"

namespace kestrelbox {
namespace {

// How long a load of the service may go without its page arriving: a service or proxy that took
// the request and never answers would leave the window blank for good.
constexpr int kNoAnswerSeconds = 30;
// How long the network must stay unchanged before the window tries again.
constexpr guint kNetworkSettleMs = 1500;

bool is_web_url(const char* url) {
  return url && (g_str_has_prefix(url, "https://") || g_str_has_prefix(url, "http://"));
}

// A navigation the page stops itself, and one that a download or a policy change takes over,
// did not fail: the window just keeps what it shows.
bool is_deliberate_stop(const GError* error) {
  return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
         g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

void stop_retry_timer(LoadFailure& failure) {
  if (failure.retry_timer) g_source_remove(failure.retry_timer);
  failure.retry_timer = 0;
}

bool on_service(const DesktopShell& shell, const std::string& url) {
  return !url.empty() && url_origin(url) == url_origin(shell.config->service_origin);
}

void stop_no_answer_timer(LoadFailure& failure) {
  if (failure.no_answer_timer) g_source_remove(failure.no_answer_timer);
  failure.no_answer_timer = 0;
}

void forget_failure(LoadFailure& failure) {
  stop_retry_timer(failure);
  failure.failed_url.clear();
  failure.certificate = false;
  failure.automatic_try = false;
  failure.failed_tries = 0;
}

// Tries by themselves are for the service. A certificate that is refused now will be refused
// again, and an address of another site, which any page can send the window to, gets no tries
// the user did not ask for: only the user tries once more.
bool tries_by_itself(const DesktopShell& shell) {
  const LoadFailure& failure = shell.load_failure;
  return !failure.certificate && on_service(shell, failure.failed_url);
}

// Loads exactly the URL that failed: the new-share page keeps its query, so pending shares
// still reach it. The load is the shell's own, which no page asked for.
void try_again(DesktopShell& shell, bool automatic) {
  LoadFailure& failure = shell.load_failure;
  stop_retry_timer(failure);
  if (!shell.webview || failure.failed_url.empty()) return;
  failure.automatic_try = automatic;
  load_by_shell(shell, failure.failed_url);
}

gboolean on_retry_timer(gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  shell.load_failure.retry_timer = 0;
  try_again(shell, true);
  return G_SOURCE_REMOVE;
}

void plan_automatic_try(DesktopShell& shell) {
  LoadFailure& failure = shell.load_failure;
  stop_retry_timer(failure);
  if (!tries_by_itself(shell)) return;
  const auto delay = retry_delay(failure.failed_tries);
  failure.retry_timer =
      g_timeout_add_seconds(static_cast<guint>(delay.count()), on_retry_timer, &shell);
}

void show_failure(DesktopShell& shell, const std::string& url, const std::string& reason,
                  bool certificate) {
  LoadFailure& failure = shell.load_failure;
  const bool automatic = std::exchange(failure.automatic_try, false);
  const bool unchanged =
      failure.page_shown && url == failure.failed_url && certificate == failure.certificate;
  failure.failed_url = url;
  failure.certificate = certificate;
  if (automatic && unchanged) {
    // The local page stays as it is, even when the engine words the failure differently this
    // time: loading it afresh for every failed try would flicker. A try of the user's shows the
    // reason afresh.
    ++failure.failed_tries;
  } else {
    failure.failed_tries = 0;
    std::fprintf(stderr, "Cannot load %s: %s\n", url.c_str(), reason.c_str());
    load_by_shell(shell, unreachable_page_url(url, reason, certificate, tries_by_itself(shell)));
  }
  plan_automatic_try(shell);
}

// The address of the load under way: a load that replaced the first before it committed is what
// the user waits for. Before the window's first page the view names none; that load is the
// shell's own.
std::string load_under_way(const DesktopShell& shell) {
  const gchar* uri = shell.webview ? webkit_web_view_get_uri(shell.webview) : nullptr;
  return uri && *uri ? uri : shell.navigations.last_own_load;
}

// A load of the service that took the request and never answered: given up and shown as a
// failure, and the schedule goes on.
gboolean on_no_answer(gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  LoadFailure& failure = shell.load_failure;
  failure.no_answer_timer = 0;
  const std::string url = load_under_way(shell);
  if (!on_service(shell, url)) return G_SOURCE_REMOVE;
  // Stopping ends the load as if cancelled; the failure is shown with the try it was.
  const bool automatic = std::exchange(failure.automatic_try, false);
  webkit_web_view_stop_loading(shell.webview);
  failure.automatic_try = automatic;
  show_failure(shell, url, no_answer_reason(kNoAnswerSeconds), false);
  return G_SOURCE_REMOVE;
}

// An error status of the service's own main frame (a proxy's 503, a maintenance page) is no page
// of the service: it is a failure, tried again until the service answers with its page.
gboolean on_decide_response(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto& shell = *static_cast<DesktopShell*>(data);
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  const guint status = webkit_uri_response_get_status_code(
      webkit_response_policy_decision_get_response(response_decision));
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
  const std::string url = uri ? uri : "";
  if (status < 500 || status > 599 || !on_service(shell, url)) return FALSE;
  webkit_policy_decision_ignore(decision);
  stop_no_answer_timer(shell.load_failure);
  show_failure(shell, url, server_error_reason(status), false);
  return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) {
  if (!is_web_url(failing_uri) || is_deliberate_stop(error)) return FALSE;
  show_failure(*static_cast<DesktopShell*>(data), failing_uri, network_failure_reason(error),
               false);
  return TRUE;
}

// No exception is ever made for the certificate: the page loads only with a valid one.
gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* failing_uri,
                                        GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                        gpointer data) {
  if (!is_web_url(failing_uri)) return FALSE;
  auto& shell = *static_cast<DesktopShell*>(data);
  // A development build whose network process the engine started anew: told once more of the
  // development certificate, the load goes through.
  if (!shell.load_failure.trusted_again &&
      trust_development_certificate_again(shell, certificate)) {
    shell.load_failure.trusted_again = true;
    load_by_shell(shell, failing_uri);
    return TRUE;
  }
  show_failure(shell, failing_uri, certificate_failure_reason(errors), true);
  return TRUE;
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  LoadFailure& failure = shell.load_failure;
  if (event == WEBKIT_LOAD_STARTED) {
    stop_no_answer_timer(failure);
    failure.no_answer_timer = g_timeout_add_seconds(kNoAnswerSeconds, on_no_answer, &shell);
    return;
  }
  if (event != WEBKIT_LOAD_REDIRECTED) stop_no_answer_timer(failure);
  if (event == WEBKIT_LOAD_FINISHED) {
    // A try that ended in anything but the page (a download, a refusal, a cancel) did not bring
    // the page back: it counts as failed, and the schedule goes on.
    if (failure.page_shown && !failure.retry_timer) {
      if (std::exchange(failure.automatic_try, false)) ++failure.failed_tries;
      plan_automatic_try(shell);
    }
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const gchar* uri = webkit_web_view_get_uri(webview);
  failure.page_shown = uri && is_unreachable_page(uri);
  if (!failure.page_shown) failure.trusted_again = false;
  if (failure.page_shown || failure.failed_url.empty()) return;
  // Another page is shown: the service answered, or the user went elsewhere.
  std::fprintf(stderr, "Loaded %s\n", uri ? uri : "");
  forget_failure(failure);
}

// A load of the service still under way when the network changed went out over the old one
// and may never answer: it starts afresh at once.
void restart_load_under_way(DesktopShell& shell) {
  LoadFailure& failure = shell.load_failure;
  if (failure.no_answer_timer == 0 || !shell.webview) return;
  const std::string url = load_under_way(shell);
  if (!on_service(shell, url)) return;
  std::fprintf(stderr, "The network changed: loading %s again\n", url.c_str());
  load_by_shell(shell, url);
}

gboolean on_network_settled(gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  LoadFailure& failure = shell.load_failure;
  failure.network_settle_timer = 0;
  if (!g_network_monitor_get_network_available(g_network_monitor_get_default()))
    return G_SOURCE_REMOVE;
  if (tries_by_itself(shell)) {
    failure.failed_tries = 0;
    try_again(shell, true);
  } else {
    restart_load_under_way(shell);
  }
  return G_SOURCE_REMOVE;
}

// A network coming up reports its links, addresses and routes one by one, and a flapping one
// never stops: one try once the changes have settled.
void on_network_changed(GNetworkMonitor*, gboolean, gpointer data) {
  LoadFailure& failure = static_cast<DesktopShell*>(data)->load_failure;
  if (failure.network_settle_timer) g_source_remove(failure.network_settle_timer);
  failure.network_settle_timer = g_timeout_add(kNetworkSettleMs, on_network_settled, data);
}

void on_webview_destroyed(GtkWidget*, gpointer data) {
  LoadFailure& failure = static_cast<DesktopShell*>(data)->load_failure;
  forget_failure(failure);
  stop_no_answer_timer(failure);
  if (failure.network_settle_timer) g_source_remove(failure.network_settle_timer);
  failure.network_settle_timer = 0;
  if (failure.network_watch)
    g_signal_handler_disconnect(g_network_monitor_get_default(), failure.network_watch);
  failure.network_watch = 0;
}

}  // namespace

void connect_load_failure(DesktopShell& shell, WebKitWebView* webview) {
  g_signal_connect(webview, "load-failed", G_CALLBACK(on_load_failed), &shell);
  g_signal_connect(webview, "load-failed-with-tls-errors",
                   G_CALLBACK(on_load_failed_with_tls_errors), &shell);
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_response), &shell);
  g_signal_connect(webview, "destroy", G_CALLBACK(on_webview_destroyed), &shell);
  shell.load_failure.network_watch = g_signal_connect(
      g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), &shell);
}

bool retry_failed_page(DesktopShell& shell) {
  if (!shell.load_failure.page_shown || shell.load_failure.failed_url.empty()) return false;
  shell.load_failure.failed_tries = 0;
  try_again(shell, false);
  return true;
}

}  // namespace kestrelbox
