// The custom-scheme transport: ipc://localhost/<command>.
#include "desktop/page/ipc_scheme.h"

#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "base/text.h"
#include "bridge/accept_call.h"
#include "bridge/ipc_request.h"
#include "desktop/desktop_shell.h"
#include "desktop/page/scheme_response.h"

namespace kestrelbox {
namespace {

constexpr std::size_t kMaxUnansweredRequests = 64;

// Collects the body in pieces of up to 64 KiB with blocking reads. A request without a body yields
// an empty string; zero (the end) and a negative result (an error) both end the loop.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[65536];
  for (;;) {
    const gssize read = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (read <= 0) break;
    body.append(buffer, static_cast<std::size_t>(read));
  }
  // WebKit hands the body stream over with a reference, which is released here.
  g_object_unref(stream);
  return body;
}

// Copies the request into plain data for parse_ipc_request, which then needs no WebKit types. A
// missing method counts as GET and a missing path as "/".
HttpRequest to_http_request(WebKitURISchemeRequest* request) {
  HttpRequest http;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  http.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  http.path = path ? path : "/";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      http.headers.insert_or_assign(ascii_lower(name), value);
  }
  http.body = read_body(request);
  return http;
}

// Bytes the page never takes go once their lifetime is over, even when no other call comes.
void release_untaken_bytes_later(ByteHandoffs& handoffs) {
  // Rounded up and one second more, so the timer fires after the bytes have expired and not just
  // before: a lifetime of 1.5 seconds gives 2 + 1 = 3.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(handoffs.lifetime()).count() + 1;
  g_timeout_add_seconds(
      static_cast<guint>(seconds),
      [](gpointer data) {
        static_cast<ByteHandoffs*>(data)->release_expired();
        return G_SOURCE_REMOVE;
      },
      &handoffs);
}

// A responder callable from any thread, once; the request is finished on the GUI thread.
Responder scheme_responder(DesktopShell& shell, WebKitURISchemeRequest* request,
                           std::string caller_url) {
  // Shared by the copies of the responder and the task it posts, so they agree on whether the call
  // was answered, and the request lives until the last of them is gone.
  struct State {
    WebKitURISchemeRequest* request;
    std::atomic<bool> answered{false};
    ~State() { g_object_unref(request); }
  };
  auto state = std::make_shared<State>();
  state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  DesktopShell* shell_ptr = &shell;
  // Taken when the call arrives, not when it is answered: a slow answer stays tied to the document
  // that asked, even if the window has moved on to another.
  const std::uint64_t document = shell.bridge->byte_handoffs.current_document();
  return [state, shell_ptr, document, caller_url = std::move(caller_url)](Answer answer) {
    // The exchange lets exactly one caller through, even when two threads answer at the same
    // moment; later answers are ignored.
    if (state->answered.exchange(true)) return;
    // Behind a shared pointer, the response can be moved out later although the posted lambda is
    // not mutable.
    auto response = std::make_shared<HttpResponse>(
        answer_to_http(std::move(answer), shell_ptr->bridge->byte_handoffs, document, caller_url));
    // Must be read before the posted task moves the response away.
    const auto body = response->headers.find(kBodyHeader);
    const bool handed_off = body != response->headers.end() && body->second == kHandoffBody;
    post_to_gui([state, response, shell_ptr, handed_off] {
      finish_scheme_request(state->request, std::move(*response));
      if (handed_off) release_untaken_bytes_later(shell_ptr->bridge->byte_handoffs);
    });
  };
}

// Fails the page's fetch without an answer from the shell; no callback of the call runs.
void drop_request(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "call dropped");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
  // Gives up the reference that hold_unanswered took.
  g_object_unref(request);
}

// A call dropped for a wrong invoke key stays unanswered while its page lives: finishing it would
// fail the page's fetch. Any page can send such calls, so only the latest few are held.
void hold_unanswered(DesktopShell& shell, WebKitURISchemeRequest* request) {
  shell.unanswered_requests.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  // The new request is added before the count is checked, so the 65th pushes out the oldest and 64
  // remain.
  if (shell.unanswered_requests.size() <= kMaxUnansweredRequests) return;
  drop_request(shell.unanswered_requests.front());
  shell.unanswered_requests.pop_front();
}

// Entry point for calls from the page. A request leaves by one of three ways: finished at once
// with an error or the parser's response, answered later through the responder, or held unanswered
// when accept_call turns it down.
void handle_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  HttpRequest http = to_http_request(request);
  // The webview pointer is null before the window is set up and after it is destroyed; a POST in
  // that state is answered before any parsing.
  if (http.method == "POST" && !shell.webview) {
    finish_scheme_request(request,
                          plain_error_response(500, "failed to acquire webview reference"));
    return;
  }
  ParsedIpcRequest parsed = parse_ipc_request(std::move(http));
  if (!parsed.is_call) {
    finish_scheme_request(request, std::move(parsed.response));
    return;
  }
  // Copied first, because the request is moved in the same call that builds the responder and the
  // order in which arguments are evaluated is not fixed.
  std::string caller_url = parsed.request.url;
  if (!accept_call(shell.bridge->dispatch, shell.bridge->invoke_key, std::move(parsed.request),
                   scheme_responder(shell, request, std::move(caller_url)))) {
    // The queue takes its own reference, so the request stays open whatever becomes of the
    // responder's.
    hold_unanswered(shell, request);
  }
}

}  // namespace

// Called when a new document is committed or the web process ends. drop_request gives up the
// queue's references, so the list is cleared right after and keeps no stale pointers.
void release_unanswered_requests(DesktopShell& shell) {
  for (WebKitURISchemeRequest* request : shell.unanswered_requests) drop_request(request);
  shell.unanswered_requests.clear();
}

void register_ipc_scheme(DesktopShell& shell) {
  // The shell is passed as a bare pointer without a destroy notify, so it must outlive the
  // requests this context can deliver.
  webkit_web_context_register_uri_scheme(shell.web_context, "ipc", handle_ipc_request, &shell,
                                         nullptr);
}

}  // namespace kestrelbox
