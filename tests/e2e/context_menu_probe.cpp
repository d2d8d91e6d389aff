// A window with one webview set up by the program's own context-menu handler and spell checking,
// for e2e.test_context_menu. It prints one JSON line on standard output for each of these:
//   {"languages": [...]}                      the engine's spell-checking languages, at start
//   {"targets": {"id": [x, y], ...}}          where to click, in window pixels, once loaded
//   {"hover": {...}}                          what the pointer is over, as the engine tests it
//   {"menu": {...}, "items": [...]}           each context menu as the handler left it
//   {"dismissed": true}                       the menu closed
// The configuration linked in decides the service origin and the inspector.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/origin.h"
#include "config/config.h"
#include "desktop/desktop_shell.h"
#include "desktop/page/context_menu.h"
#include "desktop/page/spell_checking.h"

namespace kestrelbox {
namespace {

// 1x1 transparent PNG.
constexpr const char* kImage =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

// The markup is split into raw strings so that the image's data URL can be spliced into its src
// attribute. The ids become the keys of the "targets" line, so renaming one changes the output.
// "blank" has an id too, which gives a point on no link, image or text field.
std::string page_html() {
  return std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { margin: 20px; font: 24px sans-serif; }
  a, img, textarea { display: block; margin: 0 0 24px 0; }
  a { width: 320px; padding: 8px; }
  img { width: 120px; height: 80px; background: #38c; }
  textarea { width: 360px; height: 48px; font: 24px sans-serif; padding: 6px; }
</style></head><body>
  <a id="same-site" href="/app/files">our files</a>
  <a id="other-site" href="https://example.org/article?id=1" target="_blank">the article</a>
  <a id="mail" href="mailto:anna@example.org">write to Anna</a>
  <img id="image" alt="" src=")") +
         kImage + R"(">
  <textarea id="german" spellcheck="true" lang="de">Bahnhoff</textarea>
  <textarea id="english" spellcheck="true" lang="en">recieve</textarea>
  <div id="blank" style="height: 60px"></div>
</body></html>)";
}

// The middle of each link and image; a point inside each text field's only word.
constexpr const char* kTargetsScript = R"((() => {
  const place = {};
  for (const element of document.querySelectorAll("[id]")) {
    const rect = element.getBoundingClientRect();
    const x = element.tagName === "TEXTAREA" ? rect.left + 40 : rect.left + rect.width / 2;
    place[element.id] = [Math.round(x * devicePixelRatio),
                         Math.round((rect.top + rect.height / 2) * devicePixelRatio)];
  }
  return JSON.stringify(place);
})())";

// Unindented dump escapes line breaks inside strings, so one value stays one line. The flush
// matters when standard output is a pipe: it is then fully buffered, and a reader waiting for an
// event would otherwise see nothing while the main loop runs.
void print_line(const nlohmann::json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

// The nick is the short name GLib registers for an enum value, for instance "copy" for
// WEBKIT_CONTEXT_MENU_ACTION_COPY. A number the enum does not contain gives "unknown".
const char* action_nick(WebKitContextMenuAction action) {
  GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  const GEnumValue* value = g_enum_get_value(actions, action);
  g_type_class_unref(actions);
  return value ? value->value_nick : "unknown";
}

// Shared by the hover and menu lines, so both describe a target with the same fields. No link is
// written as an empty string, and comparing with FALSE turns the integer gboolean into a JSON true
// or false.
nlohmann::json hit_test(WebKitHitTestResult* hit) {
  const gchar* link = webkit_hit_test_result_get_link_uri(hit);
  return {{"link", link ? link : ""},
          {"image", webkit_hit_test_result_context_is_image(hit) != FALSE},
          {"editable", webkit_hit_test_result_context_is_editable(hit) != FALSE}};
}

// Keeps the menu's order. The list and its items belong to the menu, so nothing is freed here.
nlohmann::json menu_items(WebKitContextMenu* menu) {
  nlohmann::json items = nlohmann::json::array();
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      items.push_back({{"action", "separator"}});
      continue;
    }
    // The label is read through GtkAction, which GTK 3 deprecates, so the warnings are silenced
    // just around these calls. An item without such an action gets an empty label.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    const gchar* label = action ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    GAction* gaction = webkit_context_menu_item_get_gaction(item);
    // Items that are not stock ones share a single action nick, so the label and the GAction name
    // are what tell them apart.
    items.push_back({{"action", action_nick(webkit_context_menu_item_get_stock_action(item))},
                     {"label", label ? label : ""},
                     {"gaction", gaction ? g_action_get_name(gaction) : ""}});
  }
  return items;
}

// FALSE lets WebKit go on and show the menu; TRUE would suppress it, and no dismissal would
// follow.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
  print_line({{"menu", hit_test(hit)}, {"items", menu_items(menu)}});
  return FALSE;
}

void on_dismissed(WebKitWebView*, gpointer) {
  print_line({{"dismissed", true}});
}

void on_mouse_target(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer) {
  print_line({{"hover", hit_test(hit)}});
}

// The script returns JSON text, which is parsed here so that the targets are nested as an object
// and not as a quoted string. A failure goes to standard error, keeping standard output JSON only,
// and the main loop keeps running.
void on_targets(GObject* webview, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(webview), result, &error);
  if (!value) {
    std::fprintf(stderr, "probe: the page's targets could not be read: %s\n", error->message);
    g_error_free(error);
    return;
  }
  gchar* text = jsc_value_to_string(value);
  print_line({{"targets", nlohmann::json::parse(text)}});
  g_free(text);
  g_object_unref(value);
}

// The signal comes at several stages of a load; positions are measured at the last one, when the
// page has its layout. The "same-site" link, for example, starts at 20 and is 336 wide with its
// padding, so its x is 188, or 376 at a device pixel ratio of 2.
void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(webview, kTargetsScript, -1, nullptr, nullptr, nullptr,
                                      on_targets, nullptr);
}

nlohmann::json engine_languages(WebKitWebContext* context) {
  nlohmann::json languages = nlohmann::json::array();
  const gchar* const* names = webkit_web_context_get_spell_checking_languages(context);
  // The array ends with a null pointer and stays the context's own; a null array gives an empty
  // list.
  for (; names && *names; ++names) languages.push_back(*names);
  return languages;
}

}  // namespace
}  // namespace kestrelbox

int main() {
  using namespace kestrelbox;
  if (Status started = init_gui(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  const WindowConfig& config = app_config().window;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // Comes before the languages are printed, so that line shows the result of the program's own
  // setup.
  enable_spell_checking(context);
  print_line({{"languages", engine_languages(context)}});

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  // The context can be given only at construction, hence g_object_new. The view takes its own
  // reference to the settings, so the local one is dropped right after.
  GtkWidget* webview = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  connect_context_menu(WEBKIT_WEB_VIEW(webview),
                       {config.start_url, config.devtools, spawn_on_worker_pool});
  // After the program's handler: the probe sees the menu that handler leaves.
  g_signal_connect(webview, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(webview, "context-menu-dismissed", G_CALLBACK(on_dismissed), nullptr);
  g_signal_connect(webview, "mouse-target-changed", G_CALLBACK(on_mouse_target), nullptr);
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "context menu probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 800);
  gtk_container_add(GTK_CONTAINER(window), webview);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  // The page is the service's own as far as the engine knows; nothing is fetched.
  const std::string base = url_origin(config.start_url) + "/app/chat";
  // The base address gives the page the service's origin, so the relative link "/app/files"
  // resolves to that origin while the example.org link stays foreign.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(webview), page_html().c_str(), base.c_str());
  gtk_main();
  g_object_unref(context);
  return 0;
}
