// The tray facility, called the way dispatch calls it, over a tray held in plain values.
#include <gtest/gtest.h>

#include "facilities/builtin/image_facility.h"
#include "facilities/builtin/menu_facility.h"
#include "facilities/builtin/tray_facility.h"
#include "tests/unit/facility_call.h"
#include "tests/unit/fake_tray_host.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// The tray facility looks up icons and menus by number, so it must share its table with the
// facilities that made them. The members are initialised in the order written, and the two rids at
// the end depend on that: they are the results of calls to image_ and menu_.
class BuiltinTray : public ::testing::Test {
 protected:
  json call(const char* command, const json& args = json::object()) {
    return success_value(call_facility(tray_, command, args));
  }
  std::string fail(const char* command, const json& args) {
    return failure_text(call_facility(tray_, command, args));
  }

  // The fake's icons write into the host: it must outlive the table that holds them.
  std::shared_ptr<FakeTrayHost> host_ = std::make_shared<FakeTrayHost>();
  std::shared_ptr<ResourceTable> table_ = std::make_shared<ResourceTable>();
  Facility tray_ = tray_facility(table_, host_);
  Facility image_ = image_facility(table_);
  Facility menu_ = menu_facility(table_);
  Facility resources_ = resources_facility(table_);
  // A one-pixel image whose four bytes differ from one another, so a mixed-up order would show in
  // the icon.
  const std::uint32_t image_rid_ = success_value(
      call_facility(image_, "new", {{"rgba", {9, 8, 7, 6}}, {"width", 1}, {"height", 1}}));
  const std::uint32_t menu_rid_ =
      success_value(call_facility(menu_, "new", {{"options", {{"id", "tray-menu"}}}}))["rid"];
};

// Follows each option from the JSON call to the fake desktop entry: the two resource ids have to
// arrive as the image and the menu behind them, not as numbers.
TEST_F(BuiltinTray, NewPublishesAnEntryWithItsOptions) {
  const json made = call("new", {{"options",
                                  {{"id", "chat"},
                                   {"icon", image_rid_},
                                   {"menu", menu_rid_},
                                   {"title", "3"},
                                   {"tooltip", "Kestrelbox"}}}});
  EXPECT_EQ(made["id"], "chat");
  // Checked before the entry is read, because indexing a map with a missing key would add an empty
  // entry.
  ASSERT_EQ(host_->trays.count("chat"), 1u);
  const FakeTray& tray = host_->trays["chat"];
  ASSERT_TRUE(tray.icon);
  EXPECT_EQ(tray.icon->rgba, (std::vector<std::uint8_t>{9, 8, 7, 6}));
  ASSERT_TRUE(tray.menu);
  EXPECT_EQ(tray.menu->id, "tray-menu");
  EXPECT_EQ(tray.title, "3");
  EXPECT_EQ(tray.tooltip, "Kestrelbox");
  // The answer is the bare rid, not an object as from new, and an unknown id gives null without
  // failing.
  EXPECT_EQ(call("get_by_id", {{"id", "chat"}}), made["rid"]);
  EXPECT_EQ(call("get_by_id", {{"id", "other"}}), nullptr);
  // Without an id one is made up, a different one each time.
  EXPECT_NE(call("new")["id"], call("new")["id"]);
  // The entry chat and the two with made-up ids.
  EXPECT_EQ(host_->trays.size(), 3u);
}

TEST_F(BuiltinTray, SettersReachTheDesktopEntry) {
  // Kept as JSON, since it is only passed on into the argument objects below.
  const json rid = call("new", {{"options", {{"id", "t"}}}})["rid"];
  // Each setter answers null. The first five have their effect read back from the host below; for
  // the last three only the answer is checked.
  const struct {
    const char* command;
    json args;
  } steps[] = {
      {"set_title", {{"rid", rid}, {"title", "Unread"}}},
      {"set_tooltip", {{"rid", rid}, {"tooltip", "Tip"}}},
      {"set_visible", {{"rid", rid}, {"visible", false}}},
      {"set_icon", {{"rid", rid}, {"icon", image_rid_}}},
      {"set_menu", {{"rid", rid}, {"menu", menu_rid_}}},
      {"set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}},
      {"set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", false}}},
      {"set_temp_dir_path", {{"rid", rid}, {"path", "/tmp/x"}}},
  };
  for (const auto& step : steps) EXPECT_EQ(call(step.command, step.args), nullptr) << step.command;
  // A reference into the host's map, so the later clearing calls show through it without another
  // lookup.
  FakeTray& tray = host_->trays["t"];
  EXPECT_EQ(tray.title, "Unread");
  EXPECT_EQ(tray.tooltip, "Tip");
  EXPECT_FALSE(tray.visible);
  EXPECT_TRUE(tray.icon);
  EXPECT_TRUE(tray.menu);
  // null clears.
  for (const char* command : {"set_title", "set_tooltip", "set_icon", "set_menu"}) {
    // The value's key is left out altogether, which these setters treat as no value: the texts
    // become empty, and the icon and menu are dropped.
    call(command, {{"rid", rid}});
  }
  EXPECT_EQ(tray.title, "");
  EXPECT_EQ(tray.tooltip, "");
  EXPECT_FALSE(tray.icon);
  EXPECT_FALSE(tray.menu);
}

// An entry can go in two ways, by closing its resource id or by removing its text id. After
// closing, the icon must be gone from the desktop, from the lookup by id and from the table alike,
// or a page could still reach an entry that no longer exists.
TEST_F(BuiltinTray, ClosingOrRemovingTakesTheEntryAway) {
  const std::uint32_t first = call("new", {{"options", {{"id", "a"}}}})["rid"];
  call("new", {{"options", {{"id", "b"}}}});
  EXPECT_EQ(success_value(call_facility(resources_, "close", {{"rid", first}})), nullptr);
  EXPECT_EQ(host_->trays.count("a"), 0u);
  EXPECT_EQ(call("get_by_id", {{"id", "a"}}), nullptr);
  EXPECT_EQ(fail("set_title", {{"rid", first}, {"title", "x"}}),
            "resource id " + std::to_string(first) + " is invalid");
  EXPECT_EQ(call("remove_by_id", {{"id", "b"}}), nullptr);
  EXPECT_TRUE(host_->trays.empty());
  // A second removal fails, while get_by_id with an unknown id answers null.
  EXPECT_EQ(fail("remove_by_id", {{"id", "b"}}), "no tray icon has the id b");
  // A removed id may be used again.
  EXPECT_EQ(call("new", {{"options", {{"id", "a"}}}})["id"], "a");
}

// One entry is published first, both to provoke the clash of ids and to give the later count a
// known start. The rows that use the id x are wrong in just one option, so an entry published
// before all options were checked would raise that count.
TEST_F(BuiltinTray, BadCallsFailAndPublishNothing) {
  call("new", {{"options", {{"id", "taken"}}}});
  const struct {
    const char* command;
    json args;
    std::string failure;
  } cases[] = {
      {"new", {{"options", {{"id", "taken"}}}}, "a tray icon with the id taken exists already"},
      {"new",
       {{"options", {{"id", "x"}, {"icon", menu_rid_}}}},
       "resource id " + std::to_string(menu_rid_) + " is invalid"},
      {"new",
       {{"options", {{"id", "x"}, {"menu", image_rid_}}}},
       "resource id " + std::to_string(image_rid_) + " is invalid"},
      {"new", {{"options", {{"id", "x"}, {"icon", "icon.png"}}}}, "`icon` must be a resource id"},
      {"new", {{"options", {{"id", 4}}}}, "tray option `id` must be a string"},
      {"new",
       {{"options", {{"id", "x"}, {"iconAsTemplate", 1}}}},
       "tray option `iconAsTemplate` must be a boolean"},
      {"new", {{"options", "x"}}, "tray options must be an object"},
      {"set_visible", {{"rid", 999}, {"visible", true}}, "resource id 999 is invalid"},
      {"set_visible",
       {{"rid", image_rid_}, {"visible", true}},
       "resource id " + std::to_string(image_rid_) + " is invalid"},
      {"get_by_id", json::object(),
       "invalid args `id` for command `get_by_id`: command get_by_id missing required key id"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fail(c.command, c.args), c.failure) << c.command << " " << c.args.dump();
  }
  // Only the entry called taken is there.
  EXPECT_EQ(host_->trays.size(), 1u);
  // Set after the table, so that the failures above are caused by the arguments. The host's own
  // text must reach the caller, and the id y must not stay behind in the lookup.
  host_->refusal = "no tray library";
  EXPECT_EQ(fail("new", {{"options", {{"id", "y"}}}}), "no tray library");
  EXPECT_EQ(call("get_by_id", {{"id", "y"}}), nullptr);
}

}  // namespace
}  // namespace kestrelbox
