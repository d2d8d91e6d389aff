// The context menu keeps what works in a single window, hands link items that would need a
// second window to the desktop's default handler, and leaves no stray separators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/page/context_menu_plan.h"

namespace kestrelbox {
namespace {

using E = MenuEntry;

// Each planned item written as a letter of `names` (the stock item's), upper case when it opens
// in the default handler, "|" for a separator.
std::string shown(const std::vector<MenuEntry>& stock, const std::string& names,
                  const MenuSituation& situation) {
  std::string text;
  for (const PlannedItem& item : plan_context_menu(stock, situation)) {
    const char name = names.at(item.stock_index);
    text += item.opens_in_default_handler ? static_cast<char>(name - 'a' + 'A') : name;
  }
  return text;
}

// The engine's menu for a link: open, open in new window, download, copy, then the inspector.
const std::vector<MenuEntry> kLinkMenu = {
    E::open_link, E::open_link_in_new_window, E::other, E::other, E::separator, E::inspect_element};
const std::string kLinkNames = "ondc|i";

TEST(ContextMenuPlan, LinkItemsByLinkSiteAndDevtools) {
  const struct {
    LinkSite site;
    bool openable;
    bool devtools;
    std::string expected;
  } cases[] = {
      {LinkSite::other_site, true, false, "ONdc"},   // both link items leave the window
      {LinkSite::other_site, true, true, "ONdc|i"},  // the inspector only with devtools
      {LinkSite::same_site, true, false, "oNdc"},    // a link to the service stays in the window
      {LinkSite::same_site, true, true, "oNdc|i"},
      {LinkSite::other_site, false, false, "dc"},  // a scheme the opener refuses opens nowhere
      {LinkSite::same_site, false, true, "odc|i"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(kLinkMenu, kLinkNames, {c.site, c.openable, c.devtools}), c.expected)
        << "site " << static_cast<int>(c.site) << ", openable " << c.openable << ", devtools "
        << c.devtools;
  }
}

TEST(ContextMenuPlan, NewWindowItemsOfImagesFramesAndMediaGoAndSeparatorsAreTidied) {
  const struct {
    std::vector<MenuEntry> stock;
    std::string names;
    MenuSituation situation;
    std::string expected;
  } cases[] = {
      // An image inside another site's link: image download and copies stay.
      {{E::open_link, E::open_link_in_new_window, E::other, E::separator,
        E::open_image_in_new_window, E::other, E::other, E::separator, E::inspect_element},
       "ond|wsc|i",
       {LinkSite::other_site, true, false},
       "ONd|sc"},
      // A video: new-window and inspector items go, a separator left at the end goes too.
      {{E::other, E::other, E::separator, E::open_video_in_new_window, E::other, E::separator,
        E::inspect_element},
       "pm|vd|i",
       {},
       "pm|d"},
      {{E::open_audio_in_new_window, E::separator, E::other, E::separator, E::separator,
        E::open_frame_in_new_window, E::separator, E::other, E::separator},
       "a|x||f|y|",
       {},
       "x|y"},
      // Editing and spelling items are never touched.
      {{E::other, E::other, E::separator, E::other, E::other, E::other, E::separator, E::other},
       "gg|ctp|s",
       {},
       "gg|ctp|s"},
      // Nothing left: an empty menu, not a lone separator.
      {{E::separator, E::open_frame_in_new_window, E::separator, E::inspect_element},
       "|f|i",
       {},
       ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(c.stock, c.names, c.situation), c.expected) << c.names;
}

TEST(ContextMenuPlan, LinkSiteComparesOriginsAsTheEngineWritesThem) {
  const std::string service = "https://app.kestrelbox.com";
  const struct {
    std::string link;
    LinkSite expected;
  } cases[] = {
      {"", LinkSite::no_link},
      {"https://app.kestrelbox.com/app/chat#1", LinkSite::same_site},
      {"https://app.kestrelbox.com:443/x", LinkSite::same_site},  // the default port
      {"https://app.kestrelbox.com:8443/x", LinkSite::other_site},
      {"http://app.kestrelbox.com/app", LinkSite::other_site},
      {"https://app.kestrelbox.com.example.org/", LinkSite::other_site},
      {"https://anna@app.kestrelbox.com/", LinkSite::same_site},  // user information is no part
      {"https://app.kestrelbox.com@evil.example/", LinkSite::other_site},
      {"https://kestrelbox.com/", LinkSite::other_site},
      {"mailto:anna@kestrelbox.com", LinkSite::other_site},
      {"javascript:alert(1)", LinkSite::other_site},
  };
  for (const auto& c : cases) EXPECT_EQ(link_site(c.link, service), c.expected) << c.link;
}

}  // namespace
}  // namespace kestrelbox
