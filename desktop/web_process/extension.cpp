// Web process extension: the page's line to the shell for the post-message transport.
//
// It defines `window.ipc` in the top frame of every document before any script of the document
// runs. Each document gets its own `postMessage`, bound to that document's URL, so a call is
// attributed to the document that made it whatever navigation is under way in the window. The
// answer comes back as the reply to the message, to this process, and is evaluated in the
// sending document only while it is still the one shown: a document that replaced it never
// sees the answer.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "desktop/web_process/page_channel.h"

namespace kestrelbox {
namespace {

constexpr const char* kTopDocumentKey = "kestrelbox-top-document";

// The document shown in a page's top frame, one per window object.
struct TopDocument {
  guint64 id;
  JSCContext* context;
};

// Where a call came from: the page and its top document at the time of the call.
struct Sender {
  WebKitWebExtension* extension;
  guint64 page_id;
  guint64 document_id;
  std::string url;
};

void free_top_document(gpointer data) {
  auto* document = static_cast<TopDocument*>(data);
  g_object_unref(document->context);
  delete document;
}

void free_sender(gpointer data) {
  delete static_cast<Sender*>(data);
}

guint64 random_document_id() {
  return (static_cast<guint64>(g_random_int()) << 32) | g_random_int();
}

const TopDocument* shown_document(WebKitWebPage* page) {
  return static_cast<const TopDocument*>(g_object_get_data(G_OBJECT(page), kTopDocumentKey));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  // No reply (a call the shell dropped) leaves the call unanswered.
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  WebKitWebPage* page = webkit_web_extension_get_page(sender->extension, sender->page_id);
  const TopDocument* document = page ? shown_document(page) : nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ay)")) && document &&
      document->id == sender->document_id) {
    GVariant* script = g_variant_get_child_value(parameters, 0);
    const std::string_view code = byte_string_view(script);
    JSCValue* value =
        jsc_context_evaluate(document->context, code.data(), static_cast<gssize>(code.size()));
    if (value) g_object_unref(value);
    jsc_context_clear_exception(document->context);
    g_variant_unref(script);
  }
  if (reply) g_object_unref(reply);
  delete sender;
}

void post_message(JSCValue* text, gpointer data) {
  const auto* sender = static_cast<const Sender*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(sender->extension, sender->page_id);
  if (!page) return;
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  if (!bytes) return;
  gsize size = 0;
  const auto* content = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  GVariant* parameters = g_variant_new("(@ay@ay)", byte_string_variant(sender->url),
                                       byte_string_variant({content, size}));
  g_bytes_unref(bytes);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kPostMessageName, parameters),
                                       nullptr, on_reply, new Sender(*sender));
}

// window.ipc: a frozen object whose one member passes text to the shell.
JSCValue* ipc_object(JSCContext* context, Sender* sender) {
  JSCValue* post = jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), sender,
                                          free_sender, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* ipc = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_define_property_data(ipc, "postMessage", JSC_VALUE_PROPERTY_ENUMERABLE, post);
  g_object_unref(post);
  // No script of this document has run yet, so Object.freeze is the engine's own.
  JSCValue* object = jsc_context_get_value(context, "Object");
  JSCValue* frozen =
      jsc_value_object_invoke_method(object, "freeze", JSC_TYPE_VALUE, ipc, G_TYPE_NONE);
  g_object_unref(object);
  if (frozen) g_object_unref(frozen);
  return ipc;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* document = new TopDocument{random_document_id(), context};
  g_object_set_data_full(G_OBJECT(page), kTopDocumentKey, document, free_top_document);

  const char* url = webkit_frame_get_uri(frame);
  auto* sender = new Sender{WEBKIT_WEB_EXTENSION(data), webkit_web_page_get_id(page), document->id,
                            url ? url : ""};
  JSCValue* ipc = ipc_object(context, sender);
  JSCValue* global = jsc_context_get_global_object(context);
  // Neither writable, enumerable nor configurable: the page cannot put its own in its place.
  jsc_value_object_define_property_data(global, "ipc", static_cast<JSCValuePropertyFlags>(0), ipc);
  jsc_context_clear_exception(context);
  g_object_unref(global);
  g_object_unref(ipc);
}

}  // namespace
}  // namespace kestrelbox

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(kestrelbox::on_window_object_cleared), extension);
}
