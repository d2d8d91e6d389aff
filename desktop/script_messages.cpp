// The post-message transport: window.ipc.postMessage(text) → script-message handler "ipc".
#include <atomic>
#include <memory>

#include "bridge/accept_call.h"
#include "bridge/post_message.h"
#include "desktop/shell_app.h"

namespace kestrelbox {
namespace {

// The caller URL of a post-message call: the webview's current address.
std::string webview_address(WebKitWebView* webview) {
  const char* uri = webkit_web_view_get_uri(webview);
  return uri ? uri : "";
}

void evaluate_in_page(ShellApp& app, const std::string& script) {
  if (!app.webview) return;
  webkit_web_view_evaluate_javascript(app.webview, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Parses the text, stamps it with the page's address and hands the call to accept_call. The
// responder passed along carries what is needed to answer later, since the request itself is moved
// away. Text that does not parse is answered at once with an error script and never reaches
// accept_call.
void handle_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  if (!app.webview) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Returns a newly allocated string, which is freed as soon as the parser has read it.
  char* text = jsc_value_to_string(value);
  Result<PostMessage> message = parse_post_message(text ? text : "");
  g_free(text);
  if (!message) {
    evaluate_in_page(app, malformed_message_script(message.error()));
    return;
  }
  message->request.url = webview_address(app.webview);
  // The answer needs only the call's ids, name and flag, not its payload.
  auto shared = std::make_shared<PostMessage>();
  shared->request.cmd = message->request.cmd;
  shared->request.callback = message->request.callback;
  shared->request.error = message->request.error;
  shared->custom_protocol_ipc_blocked = message->custom_protocol_ipc_blocked;
  // Shared by every copy of the responder, so only the first answer gets through, even if two
  // threads answer at once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  ShellApp* app_ptr = &app;
  Responder respond = [app_ptr, shared, answered](Answer answer) {
    if (answered->exchange(true)) return;
    // The script is built on whichever thread answers; only its evaluation moves to the GUI
    // thread, where app.webview is checked again because the view may be gone by then.
    auto script = std::make_shared<std::string>(
        answer_script(*shared, std::move(answer), app_ptr->channel_queue));
    post_to_gui([app_ptr, script] { evaluate_in_page(*app_ptr, *script); });
  };
  accept_call(app.dispatch, app.invoke_key, std::move(message->request), std::move(respond));
}

}  // namespace

// Connects before registering, so no message can arrive without a listener. The handler keeps a
// plain pointer to app, which must outlive the manager.
void register_script_message_handler(ShellApp& app, WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(handle_message), &app);
  webkit_user_content_manager_register_script_message_handler(manager, "ipc");
}

}  // namespace kestrelbox
