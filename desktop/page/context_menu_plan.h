#pragma once
// Which of the engine's context-menu items the single window keeps. Items that would ask for a
// second window do nothing here (new-window requests are dropped), so they either go or become
// items that hand the link to the desktop's default handler.
#include <cstddef>
#include <string>
#include <vector>

namespace kestrelbox {

// The engine's stock items this plan has a rule for; every other item is kept as it is.
enum class MenuEntry {
  separator,
  open_link,
  open_link_in_new_window,
  open_image_in_new_window,
  open_frame_in_new_window,
  open_video_in_new_window,
  open_audio_in_new_window,
  inspect_element,
  other,
};

enum class LinkSite { no_link, same_site, other_site };

struct MenuSituation {
  LinkSite link_site = LinkSite::no_link;
  bool link_openable = false;  // the link is in the opener's URL scope
  bool devtools = false;       // the web inspector is available
};

// One item of the menu shown: the stock item at `stock_index`, or in its place an item with the
// same label that opens the link in the desktop's default handler.
struct PlannedItem {
  std::size_t stock_index;
  bool opens_in_default_handler = false;

  bool operator==(const PlannedItem&) const = default;
};

// The menu to show, in the stock order, with no separator doubled or at either end.
std::vector<PlannedItem> plan_context_menu(const std::vector<MenuEntry>& stock,
                                           const MenuSituation& situation);

// Whether `link_uri` leads to the service's own origin; mailto:, tel: and other URLs without an
// origin count as another site.
LinkSite link_site(const std::string& link_uri, const std::string& service_origin);

}  // namespace kestrelbox
