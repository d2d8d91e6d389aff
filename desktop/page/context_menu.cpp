// The webview's context menu without items that cannot work in a single window: links chosen for
// a new window, or on another site, go to the desktop's default handler; the rest of the
// decision lives in context_menu_plan.
#include "desktop/page/context_menu.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bridge/origin.h"
#include "desktop/desktop_shell.h"
#include "desktop/page/context_menu_plan.h"
#include "facilities/opener/opener.h"
#include "facilities/opener/opener_scope.h"

namespace kestrelbox {
namespace {

// Translates an engine item into the plan's vocabulary, so that plan_context_menu works without
// WebKit types. Separators are told apart before the stock action is looked at, and an action
// without a case here becomes other, which the plan keeps.
MenuEntry menu_entry(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return MenuEntry::separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return MenuEntry::open_link;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return MenuEntry::open_link_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return MenuEntry::open_image_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      return MenuEntry::open_frame_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      return MenuEntry::open_video_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return MenuEntry::open_audio_in_new_window;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return MenuEntry::inspect_element;
    default:
      return MenuEntry::other;
  }
}

// The stock item's label, mnemonic included, so the replacement reads the same.
std::string stock_label(WebKitContextMenuItem* item, const char* fallback) {
  // GtkAction is deprecated in GTK 3, but it is what carries the stock item's label here; the
  // macros silence the warning for these lines alone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkAction* action = webkit_context_menu_item_get_action(item);
  const gchar* label = action ? gtk_action_get_label(action) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return label ? label : fallback;
}

// Two labels are enough: the plan marks just open_link and open_link_in_new_window for the default
// handler, so no other stock item reaches this.
const char* fallback_label(WebKitContextMenuItem* item) {
  return webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK
             ? "_Open Link"
             : "Open Link in New _Window";
}

// What a replacement item needs when it is chosen. It holds copies, so it does not depend on the
// menu handler's local URL, which is gone by then.
struct LinkOpen {
  std::function<void(std::function<void()>)> spawn;
  std::string url;
};

// Called by GObject when the signal's closure is released, which ties the LinkOpen's lifetime to
// the action it is connected to.
void delete_link_open(gpointer data, GClosure*) {
  delete static_cast<LinkOpen*>(data);
}

// Only the user can choose an item of the shell's own menu, and each choice activates it once,
// so each choice opens the link once. The opener checks the URL's scope again, as for a click.
void on_open_link_activated(GSimpleAction*, GVariant*, gpointer data) {
  const auto& open = *static_cast<LinkOpen*>(data);
  // The URL is copied into the task because the menu, and the LinkOpen with it, may be gone before
  // a worker gets to run it.
  open.spawn([url = open.url] {
    Status opened = open_clicked_link(url);
    if (!opened) std::fprintf(stderr, "Failed to open link: %s\n", opened.error().c_str());
  });
}

// Builds the item that takes a stock link item's place. Ownership forms a chain: the item holds
// the action, the action holds the signal closure, and the closure frees the LinkOpen.
WebKitContextMenuItem* default_handler_item(WebKitContextMenuItem* stock,
                                            const ContextMenuPolicy& policy,
                                            const std::string& url) {
  GSimpleAction* action = g_simple_action_new("open-link-in-default-handler", nullptr);
  g_signal_connect_data(action, "activate", G_CALLBACK(on_open_link_activated),
                        new LinkOpen{policy.spawn, url}, delete_link_open, GConnectFlags{});
  const std::string label = stock_label(stock, fallback_label(stock));
  WebKitContextMenuItem* item =
      webkit_context_menu_item_new_from_gaction(G_ACTION(action), label.c_str(), nullptr);
  // The item has its own reference to the action, so the one from g_simple_action_new is given up.
  g_object_unref(action);
  return item;
}

// Rebuilds the engine's menu in place just before it is shown: the stock items are set aside,
// classified, planned without WebKit, and appended again in the planned order, with link items
// swapped where the plan asks for it.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer data) {
  const auto& policy = *static_cast<const ContextMenuPolicy*>(data);
  const gchar* link = webkit_hit_test_result_context_is_link(hit)
                          ? webkit_hit_test_result_get_link_uri(hit)
                          : nullptr;
  // Away from a link the URL is empty, which link_site reports as no_link.
  const std::string url = link ? link : "";
  const MenuSituation situation{.link_site = link_site(url, policy.service_origin),
                                .link_openable = url_in_scope(opener_url_scope(), url),
                                .devtools = policy.devtools};

  std::vector<WebKitContextMenuItem*> stock;
  // The extra reference keeps the items alive when remove_all below makes the menu drop its own.
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next)
    stock.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(node->data)));
  // Entries and stock run in parallel, one entry per item, so a stock_index from the plan is valid
  // for both.
  std::vector<MenuEntry> entries;
  for (WebKitContextMenuItem* item : stock) entries.push_back(menu_entry(item));

  webkit_context_menu_remove_all(menu);
  for (const PlannedItem& planned : plan_context_menu(entries, situation)) {
    WebKitContextMenuItem* item = stock[planned.stock_index];
    // A replacement starts with a floating reference that the menu takes over; a stock item gets a
    // new reference from the menu next to the one held here.
    webkit_context_menu_append(
        menu, planned.opens_in_default_handler ? default_handler_item(item, policy, url) : item);
  }
  // Gives back the references taken above: items that were appended again live on in the menu, and
  // removed or replaced ones lose the reference that kept them through the rebuild.
  for (WebKitContextMenuItem* item : stock) g_object_unref(item);
  return FALSE;  // the engine shows the menu
}

void delete_policy(gpointer data) {
  delete static_cast<ContextMenuPolicy*>(data);
}

}  // namespace

void connect_context_menu(WebKitWebView* webview, ContextMenuPolicy policy) {
  // The caller may pass a whole URL, as create_main_window does with the start URL; link_site
  // compares origins, so it is reduced to one here, once.
  policy.service_origin = url_origin(policy.service_origin);
  auto* kept = new ContextMenuPolicy(std::move(policy));
  // The webview owns the policy and frees it when it is finalized, so the raw pointer given to the
  // handler stays valid for as long as the signal can fire. Connect once per webview: the same key
  // set again would free the policy the first handler still uses.
  g_object_set_data_full(G_OBJECT(webview), "kestrelbox-context-menu", kept, delete_policy);
  g_signal_connect(webview, "context-menu", G_CALLBACK(on_context_menu), kept);
}

}  // namespace kestrelbox
