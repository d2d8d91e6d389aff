/*
 * Decides, without touching WebKit, what becomes of the engine's context-menu items. The caller
 * classifies the link with link_site, puts the result into a MenuSituation, and plan_context_menu
 * then asks fate_of about the items that are not separators. The plan refers to items by their
 * index in the input, so the caller must keep its own list unchanged until it has applied the
 * plan.
 */
#include "desktop/page/context_menu_plan.h"

#include "bridge/origin.h"

namespace kestrelbox {
namespace {

enum class Fate { keep, remove, open_externally };

Fate fate_of(MenuEntry entry, const MenuSituation& situation) {
  const bool on_link = situation.link_site != LinkSite::no_link;
  switch (entry) {
    case MenuEntry::open_link:
      // A link to the service stays in the window; any other site belongs in the browser.
      if (situation.link_site != LinkSite::other_site) return Fate::keep;
      return situation.link_openable ? Fate::open_externally : Fate::remove;
    case MenuEntry::open_link_in_new_window:
      // Even a link to the service goes to the default handler here, since the user asked for
      // another window.
      return on_link && situation.link_openable ? Fate::open_externally : Fate::remove;
    case MenuEntry::open_image_in_new_window:
    case MenuEntry::open_frame_in_new_window:
    case MenuEntry::open_video_in_new_window:
    case MenuEntry::open_audio_in_new_window:
      return Fate::remove;
    case MenuEntry::inspect_element:
      return situation.devtools ? Fate::keep : Fate::remove;
    case MenuEntry::separator:
    case MenuEntry::other:
      return Fate::keep;
  }
  return Fate::keep;
}

}  // namespace

// With the inspector off, {open_image_in_new_window, separator, other, separator, inspect_element}
// gives just index 2: the first separator has nothing before it, and the second waits for an item
// that never comes. With the inspector on, the result is 2, 3, 4.
std::vector<PlannedItem> plan_context_menu(const std::vector<MenuEntry>& stock,
                                           const MenuSituation& situation) {
  std::vector<PlannedItem> planned;
  // A separator is written only once an item follows it, and only after an item.
  bool separator_pending = false;
  std::size_t pending_separator = 0;
  for (std::size_t index = 0; index < stock.size(); ++index) {
    if (stock[index] == MenuEntry::separator) {
      // Of several separators in a row the first is remembered, and the others are skipped.
      if (!planned.empty() && !separator_pending) {
        separator_pending = true;
        pending_separator = index;
      }
      continue;
    }
    const Fate fate = fate_of(stock[index], situation);
    if (fate == Fate::remove) continue;
    if (separator_pending) planned.push_back({pending_separator});
    separator_pending = false;
    planned.push_back({index, fate == Fate::open_externally});
  }
  return planned;
}

LinkSite link_site(const std::string& link_uri, const std::string& service_origin) {
  if (link_uri.empty()) return LinkSite::no_link;
  const std::string origin = url_origin(link_uri);
  // Without the empty test, a link that has no origin would match a service origin that is empty
  // too.
  return !origin.empty() && origin == service_origin ? LinkSite::same_site : LinkSite::other_site;
}

}  // namespace kestrelbox
