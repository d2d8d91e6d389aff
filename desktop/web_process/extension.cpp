// Web process extension: the page's line to the shell for the post-message transport.
//
// It defines `window.ipc` in the top frame of every document before any script of the document
// runs. Each document gets its own `postMessage`, bound to that document, so a call is
// attributed to the document that made it whatever navigation is under way in the window, and
// carries that document's security origin as the engine holds it: a sandboxed document's is
// opaque ("null") even when its address is the service's. The answer comes back as the reply to
// the message, to this process, and is evaluated in the sending document only while it is the
// one shown: a document that replaced it never sees the answer.
//
// In every frame it also tells the shell of each real Enter or space press on a link or a
// control, which the shell counts as the user's activation.
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "desktop/web_process/page_channel.h"

namespace kestrelbox {
namespace {

constexpr const char* kSetUpName = "setUp";

// The extension's state, alive as long as the web process.
struct Extension {
  WebKitWebExtension* extension;
  // A script world of our own: invisible to the page, with one global object per document
  // that stays with the document, in the back/forward cache too. It marks the documents set up.
  WebKitScriptWorld* world;
};

// Where a call came from: the page, its top frame and the document it showed.
struct Sender {
  Extension* extension;
  guint64 page_id;
  std::shared_ptr<GWeakRef> frame;  // cleared when the frame goes away
  // The document's security origin, read at its first call: a document keeps its origin for life.
  std::optional<std::string> origin;
};

std::shared_ptr<GWeakRef> weak_ref(gpointer object) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, object);
  return {ref, [](GWeakRef* owned) {
            g_weak_ref_clear(owned);
            delete owned;
          }};
}

void free_sender(gpointer data) {
  delete static_cast<Sender*>(data);
}

// Whether the document shown in the frame has been given its line and watch; marks it so.
bool set_up_before(WebKitFrame* frame, WebKitScriptWorld* world) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* mark = jsc_context_get_value(context, kSetUpName);
  const bool before = jsc_value_is_boolean(mark) && jsc_value_to_boolean(mark);
  g_object_unref(mark);
  if (!before) {
    JSCValue* set = jsc_value_new_boolean(context, TRUE);
    jsc_context_set_value(context, kSetUpName, set);
    g_object_unref(set);
  }
  g_object_unref(context);
  return before;
}

void evaluate_in_page(JSCContext* context, std::string_view code) {
  JSCValue* value = jsc_context_evaluate(context, code.data(), static_cast<gssize>(code.size()));
  if (value) g_object_unref(value);
  jsc_context_clear_exception(context);
}

// Bytes reach the page a block at a time: the page's receiver builds its list as they come,
// so no copy of all of them lives in this process beside the list.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// The reply's one file descriptor, owned by the caller; -1 when it carries none.
int bytes_fd(WebKitUserMessage* reply) {
  GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply) : nullptr;
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return -1;
  return g_unix_fd_list_get(fds, 0, nullptr);
}

bool read_at(int fd, char* data, std::size_t size, std::size_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Calls receive(block, length, at, size); whether it wants more. A receiver that throws wants
// none.
bool hand_block(JSCContext* context, JSCValue* receive, JSCValue* block, std::size_t length,
                std::size_t at, std::size_t size) {
  JSCValue* more = jsc_value_function_call(
      receive, JSC_TYPE_VALUE, block, G_TYPE_DOUBLE, static_cast<double>(length), G_TYPE_DOUBLE,
      static_cast<double>(at), G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
  const bool wanted = more && !jsc_context_get_exception(context) && jsc_value_to_boolean(more);
  if (more) g_object_unref(more);
  jsc_context_clear_exception(context);
  return wanted;
}

enum class Fed { Settled, Failed };

// Reads the bytes into one reused block and hands each filled block to `receive`, in order,
// until it has them all or wants no more.
Fed feed_blocks(JSCContext* context, int fd, JSCValue* receive) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < 0) return Fed::Failed;
  const auto size = static_cast<std::size_t>(info.st_size);
  // Null when the engine cannot allocate it.
  JSCValue* block =
      jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, std::min(size, kBlockBytes));
  jsc_context_clear_exception(context);
  if (!block) return Fed::Failed;
  Fed fed = Fed::Settled;
  std::size_t at = 0;
  for (;;) {
    gsize capacity = 0;
    auto* data = static_cast<char*>(jsc_value_typed_array_get_data(block, &capacity));
    const std::size_t length = std::min<std::size_t>(capacity, size - at);
    if ((length > 0 && !data) || !read_at(fd, data, length, at)) {
      fed = Fed::Failed;
      break;
    }
    if (!hand_block(context, receive, block, length, at, size)) break;
    at += length;
    if (at >= size) break;
  }
  g_object_unref(block);
  return fed;
}

// Feeds the bytes of a reply's one file descriptor to the page's `receive`: receive(block,
// length, at, size) for each block, and receive(null) when they cannot all be read (no reply,
// no descriptor, a failed read, no memory for the block). The page makes the list itself, in
// its own world; a buffer over outside memory is refused in this process.
void feed_bytes(JSCContext* context, WebKitUserMessage* reply, JSCValue* receive) {
  const int fd = bytes_fd(reply);
  const Fed fed = fd >= 0 ? feed_blocks(context, fd, receive) : Fed::Failed;
  if (fd >= 0) close(fd);
  if (fed == Fed::Settled) return;
  JSCValue* null = jsc_value_new_null(context);
  JSCValue* result = jsc_value_function_call(receive, JSC_TYPE_VALUE, null, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(null);
  jsc_context_clear_exception(context);
}

// The frame while it still shows the sending document, whose script context (in the page's
// world) `page` is; null otherwise. Owned. Each document has a global object of its own, so
// the frame shows that document exactly when its context is `page`: the caller holds `page`, so no
// other context can take its address meanwhile.
WebKitFrame* sending_frame(GWeakRef* sender_frame, JSCContext* page) {
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(sender_frame));
  if (!frame) return nullptr;
  JSCContext* shown = webkit_frame_get_js_context(frame);
  const bool same = shown == page;
  g_object_unref(shown);
  if (same) return frame;
  g_object_unref(frame);
  return nullptr;
}

// The security origin of the document shown in the frame, serialised as the engine does it:
// "null" for an opaque one. Read in our own script world, where page code cannot redefine it.
std::string security_origin(WebKitFrame* frame, WebKitScriptWorld* world) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* value = jsc_context_get_value(context, "origin");
  std::string origin = "null";
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text) origin = text;
    g_free(text);
  }
  g_object_unref(value);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return origin;
}

// The security origin of the sender's document while it is still shown: only the document a
// function was made for may call through it. None once another document has replaced it.
std::optional<std::string> sender_origin(Sender& sender, JSCContext* page) {
  WebKitFrame* frame = sending_frame(sender.frame.get(), page);
  if (!frame) return std::nullopt;
  if (!sender.origin) sender.origin = security_origin(frame, sender.extension->world);
  g_object_unref(frame);
  return sender.origin;
}

// A reply with bytes: its script evaluates to the page's receiver, fed with them block by
// block, or with null when they cannot be handed over (the receiver then fails the call).
void call_with_bytes(JSCContext* context, std::string_view code, WebKitUserMessage* reply) {
  JSCValue* receive = jsc_context_evaluate(context, code.data(), static_cast<gssize>(code.size()));
  jsc_context_clear_exception(context);
  if (receive && jsc_value_is_function(receive)) feed_bytes(context, reply, receive);
  if (receive) g_object_unref(receive);
}

// A reply of the call form: deliver(callback, value), deliver being the bridge's runCallback, as
// the answer script would call it, without a script to compile. `json` ends with a NUL.
void call_back(JSCContext* context, JSCValue* deliver, guint32 callback, guint32 error,
               std::string_view json) {
  JSCValue* value = !json.empty() && json.back() == '\0'
                        ? jsc_value_new_from_json(context, json.data())
                        : nullptr;
  jsc_context_clear_exception(context);
  guint32 id = callback;
  if (!value) {
    // The call must still settle.
    value = jsc_value_new_string(context, "the answer is not JSON");
    id = error;
  }
  JSCValue* called =
      jsc_value_function_call(deliver, G_TYPE_UINT, id, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  if (called) g_object_unref(called);
  g_object_unref(value);
  jsc_context_clear_exception(context);
}

// A post-message call waiting for the shell's reply. The sending document's script context and
// the function the page gave for the answer are held until the reply has been handled.
struct Waiting {
  std::shared_ptr<GWeakRef> frame;
  JSCContext* page;
  JSCValue* deliver;  // null when the page gave no function
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  // No reply (a call the shell dropped) leaves the call unanswered.
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  WebKitFrame* frame = sending_frame(waiting->frame.get(), waiting->page);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uuay)")) && frame &&
      waiting->deliver) {
    guint32 callback = 0;
    guint32 error = 0;
    GVariant* json = nullptr;
    g_variant_get(parameters, "(uu@ay)", &callback, &error, &json);
    call_back(waiting->page, waiting->deliver, callback, error, byte_string_view(json));
    g_variant_unref(json);
  } else if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ay)")) && frame) {
    GVariant* script = g_variant_get_child_value(parameters, 0);
    if (webkit_user_message_get_fd_list(reply))
      call_with_bytes(waiting->page, byte_string_view(script), reply);
    else
      evaluate_in_page(waiting->page, byte_string_view(script));
    g_variant_unref(script);
  }
  if (frame) g_object_unref(frame);
  if (reply) g_object_unref(reply);
  if (waiting->deliver) g_object_unref(waiting->deliver);
  g_object_unref(waiting->page);
  delete waiting;
}

// A takeBytes call waiting for the shell's reply.
struct Taking {
  std::shared_ptr<GWeakRef> frame;
  JSCValue* callback;
};

void on_bytes_taken(GObject* source, GAsyncResult* result, gpointer data) {
  auto* taking = static_cast<Taking*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  JSCContext* page = jsc_value_get_context(taking->callback);
  if (WebKitFrame* frame = sending_frame(taking->frame.get(), page)) {
    feed_bytes(page, reply, taking->callback);
    g_object_unref(frame);
  }
  if (reply) g_object_unref(reply);
  g_object_unref(taking->callback);
  delete taking;
}

// ipc.takeBytes(token, receive): feeds the bytes a custom-scheme answer left waiting under the
// token to receive(block, length, at, size), block by block, or calls receive(null) when there
// are none for this page.
void take_bytes(JSCValue* token, JSCValue* callback, gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  if (!jsc_value_is_function(callback)) return;
  WebKitWebPage* page =
      webkit_web_extension_get_page(sender->extension->extension, sender->page_id);
  if (!page) return;
  // The call's arguments carry the script context of the document that made it.
  const std::optional<std::string> origin = sender_origin(*sender, jsc_value_get_context(token));
  if (!origin) return;
  char* text = jsc_value_to_string(token);  // null when its conversion throws
  if (!text) return;
  GVariant* parameters =
      g_variant_new("(@ay@ay)", byte_string_variant(*origin), byte_string_variant(text));
  g_free(text);
  auto* taking = new Taking{sender->frame, JSC_VALUE(g_object_ref(callback))};
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kTakeBytesName, parameters),
                                       nullptr, on_bytes_taken, taking);
}

// ipc.postMessage(text, deliver): sends the text to the shell; deliver(id, value) receives
// answers of the call form.
void post_message(JSCValue* text, JSCValue* deliver, gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  WebKitWebPage* page =
      webkit_web_extension_get_page(sender->extension->extension, sender->page_id);
  if (!page) return;
  JSCContext* context = jsc_value_get_context(text);
  const std::optional<std::string> origin = sender_origin(*sender, context);
  if (!origin) return;
  GBytes* bytes = jsc_value_to_string_as_bytes(text);
  if (!bytes) return;
  gsize size = 0;
  const auto* content = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  GVariant* parameters =
      g_variant_new("(@ay@ay)", byte_string_variant(*origin), byte_string_variant({content, size}));
  g_bytes_unref(bytes);
  auto* waiting =
      new Waiting{sender->frame, JSC_CONTEXT(g_object_ref(context)),
                  jsc_value_is_function(deliver) ? JSC_VALUE(g_object_ref(deliver)) : nullptr};
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kPostMessageName, parameters),
                                       nullptr, on_reply, waiting);
}

// Reports real Enter and space presses on a link or a control to the shell, which counts them as
// the user's activations. Runs in our own world, ahead of every listener of the page: the page
// can neither hide a key from it nor change what it reads. Keys in editable content are typing.
constexpr const char* kActivationKeyWatch = R"JS(
(report) => {
  const roles = ["button", "link", "menuitem", "menuitemcheckbox", "menuitemradio", "tab",
                 "checkbox", "radio", "switch"];
  const inputs = ["button", "submit", "reset", "image", "checkbox", "radio", "file", "color"];
  const activates = (element) => {
    if (!element || element.isContentEditable) return false;
    switch (element.localName) {
      case "a": case "area": return element.hasAttribute("href");
      case "button": case "summary": return true;
      case "input": return inputs.includes(element.type);
      case "textarea": case "select": return false;
      default: return roles.includes(element.getAttribute("role"));
    }
  };
  addEventListener("keydown", (event) => {
    if (event.isTrusted && !event.repeat && (event.key === "Enter" || event.key === " ") &&
        activates(document.activeElement))
      report();
  }, true);
})JS";

struct KeyWatch {
  Extension* extension;
  guint64 page_id;
};

void report_activation_key(gpointer data) {
  const auto* watch = static_cast<const KeyWatch*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(watch->extension->extension, watch->page_id);
  if (!page) return;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kActivationKeyName, nullptr),
                                       nullptr, nullptr, nullptr);
}

// Every frame watches its own keys: a key goes to the focused frame only.
void watch_activation_keys(Extension* extension, WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, extension->world);
  JSCValue* watch = jsc_context_evaluate(context, kActivationKeyWatch, -1);
  JSCValue* report = jsc_value_new_function(
      context, "report", G_CALLBACK(report_activation_key),
      new KeyWatch{extension, webkit_web_page_get_id(page)},
      [](gpointer data) { delete static_cast<KeyWatch*>(data); }, G_TYPE_NONE, 0);
  if (watch && jsc_value_is_function(watch)) {
    JSCValue* result = jsc_value_function_call(watch, JSC_TYPE_VALUE, report, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  g_object_unref(report);
  if (watch) g_object_unref(watch);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

// window.ipc: a frozen object whose members pass text to the shell and take bytes from it.
JSCValue* ipc_object(JSCContext* context, Sender* sender) {
  JSCValue* post =
      jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), sender, free_sender,
                             G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* take =
      jsc_value_new_function(context, "takeBytes", G_CALLBACK(take_bytes), new Sender(*sender),
                             free_sender, G_TYPE_NONE, 2, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* ipc = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_define_property_data(ipc, "postMessage", JSC_VALUE_PROPERTY_ENUMERABLE, post);
  jsc_value_object_define_property_data(ipc, "takeBytes", JSC_VALUE_PROPERTY_ENUMERABLE, take);
  g_object_unref(post);
  g_object_unref(take);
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
  auto* extension = static_cast<Extension*>(data);
  // A document restored from the back/forward cache keeps the line and the watch it was given.
  if (set_up_before(frame, extension->world)) return;
  watch_activation_keys(extension, page, frame);
  if (!webkit_frame_is_main_frame(frame)) return;

  auto* sender = new Sender{extension, webkit_web_page_get_id(page), weak_ref(frame), {}};
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* ipc = ipc_object(context, sender);
  JSCValue* global = jsc_context_get_global_object(context);
  // Neither writable, enumerable nor configurable: the page cannot put its own in its place.
  jsc_value_object_define_property_data(global, "ipc", static_cast<JSCValuePropertyFlags>(0), ipc);
  jsc_context_clear_exception(context);
  g_object_unref(global);
  g_object_unref(ipc);
  g_object_unref(context);
}

}  // namespace
}  // namespace kestrelbox

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  // Lives as long as the web process.
  auto* state = new kestrelbox::Extension{extension, webkit_script_world_new()};
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(kestrelbox::on_window_object_cleared), state);
}
