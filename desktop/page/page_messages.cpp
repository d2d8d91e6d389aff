// The post-message transport: window.ipc.postMessage(text), relayed by the web process extension
// with the security origin of the document that sent it. The caller is that document, never the
// webview's address, which changes as soon as a navigation starts.
#include "desktop/page/page_messages.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "bridge/accept_call.h"
#include "bridge/post_message.h"
#include "desktop/desktop_shell.h"
#include "desktop/page/shared_bytes.h"
#include "desktop/web_process/page_channel.h"

namespace kestrelbox {
namespace {

GVariant* script_parameters(std::string script) {
  auto* owned = new std::string(std::move(script));
  GVariant* bytes = g_variant_new_from_data(
      G_VARIANT_TYPE_BYTESTRING, owned->data(), owned->size(), TRUE,
      [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  return g_variant_new("(@ay)", bytes);
}

// The extension evaluates the script in the sending document, if that is still shown.
void reply_with_script(WebKitUserMessage* message, std::string script) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kPostMessageName, script_parameters(std::move(script))));
}

// The extension calls runCallback in the sending document, if that is still shown.
void reply_with_call(WebKitUserMessage* message, CallbackCall call) {
  // The text keeps its closing NUL: the extension parses it in place.
  auto* owned = new std::string(std::move(call.json));
  GVariant* json = g_variant_new_from_data(
      G_VARIANT_TYPE_BYTESTRING, owned->c_str(), owned->size() + 1, TRUE,
      [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kPostMessageName,
                                       g_variant_new("(uu@ay)", call.callback, call.error, json)));
}

void reply_with_answer(WebKitUserMessage* message, const PostMessage& call, ScriptAnswer answer,
                       ChannelQueue& queue) {
  if (answer.call) return reply_with_call(message, std::move(*answer.call));
  if (!answer.bytes) return reply_with_script(message, std::move(answer.script));
  WebKitUserMessage* reply = user_message_with_bytes(
      kPostMessageName, script_parameters(std::move(answer.script)), *answer.bytes);
  if (!reply) {
    return reply_with_answer(
        message, call, answer_script(call, Answer::failure(kBytesNotHandedOver), queue), queue);
  }
  webkit_user_message_send_reply(message, reply);
}

// Answers once, from any thread; the reply leaves from the GUI thread.
Responder reply_responder(DesktopShell& shell, WebKitUserMessage* message,
                          const PostMessage& call) {
  // The answer needs only the call's ids, name and flag, not its payload.
  auto answered_call = std::make_shared<PostMessage>();
  answered_call->request.cmd = call.request.cmd;
  answered_call->request.callback = call.request.callback;
  answered_call->request.error = call.request.error;
  answered_call->custom_protocol_ipc_blocked = call.custom_protocol_ipc_blocked;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<GObject> held = gui_owned_ref(message);
  DesktopShell* shell_ptr = &shell;
  return [shell_ptr, held, answered_call, answered](Answer answer) {
    if (answered->exchange(true)) return;
    auto script = std::make_shared<ScriptAnswer>(
        answer_script(*answered_call, std::move(answer), shell_ptr->bridge->channel_queue));
    post_to_gui([shell_ptr, held, answered_call, script] {
      reply_with_answer(WEBKIT_USER_MESSAGE(held.get()), *answered_call, std::move(*script),
                        shell_ptr->bridge->channel_queue);
    });
  };
}

// Bytes that a custom-scheme answer left waiting, for a document of the origin that asked.
void take_bytes(DesktopShell& shell, WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  std::optional<std::string> bytes;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ayay)"))) {
    GVariant* origin = g_variant_get_child_value(parameters, 0);
    GVariant* token = g_variant_get_child_value(parameters, 1);
    bytes = shell.bridge->byte_handoffs.take(std::string(byte_string_view(token)),
                                             std::string(byte_string_view(origin)));
    g_variant_unref(origin);
    g_variant_unref(token);
  }
  WebKitUserMessage* reply =
      bytes ? user_message_with_bytes(kTakeBytesName, nullptr, *bytes) : nullptr;
  webkit_user_message_send_reply(message,
                                 reply ? reply : webkit_user_message_new(kTakeBytesName, nullptr));
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  if (std::strcmp(webkit_user_message_get_name(message), kTakeBytesName) == 0) {
    take_bytes(shell, message);
    return TRUE;
  }
  if (std::strcmp(webkit_user_message_get_name(message), kPostMessageName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!shell.webview || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ayay)")))
    return TRUE;
  GVariant* origin = g_variant_get_child_value(parameters, 0);
  GVariant* text = g_variant_get_child_value(parameters, 1);
  Result<PostMessage> call = parse_post_message(std::string(byte_string_view(text)));
  if (!call) {
    reply_with_script(message, malformed_message_script(call.error()));
  } else {
    call->request.url = std::string(byte_string_view(origin));
    Responder respond = reply_responder(shell, message, *call);
    // A call dropped for a wrong invoke key gets no reply: it is never answered.
    accept_call(shell.bridge->dispatch, shell.bridge->invoke_key, std::move(call->request),
                std::move(respond));
  }
  g_variant_unref(origin);
  g_variant_unref(text);
  return TRUE;
}

}  // namespace

void connect_page_messages(DesktopShell& shell, WebKitWebView* webview) {
  g_signal_connect(webview, "user-message-received", G_CALLBACK(on_user_message), &shell);
}

}  // namespace kestrelbox
