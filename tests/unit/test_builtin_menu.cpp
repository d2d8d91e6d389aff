// The menu facility, called the way dispatch calls it: menus built, read and changed by id.
#include <gtest/gtest.h>

#include "facilities/builtin/image_facility.h"
#include "facilities/builtin/menu_facility.h"
#include "tests/unit/facility_call.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// The three facilities share one resource table, so a number handed out by one can be used through
// another, as when an icon item takes an image or the resources facility closes a menu. GoogleTest
// builds a new fixture for each test, so the made-up menu-N ids start over too, and the failure
// texts below can name exact ones such as menu-3.
class BuiltinMenu : public ::testing::Test {
 protected:
  // For commands that should succeed. The result comes back as JSON, so a command with nothing to
  // report compares equal to nullptr.
  json call(const char* command, const json& args = json::object()) {
    return success_value(call_facility(menu_, command, args));
  }
  std::string fail(const char* command, const json& args) {
    return failure_text(call_facility(menu_, command, args));
  }
  // Works for menus and for single items, since new answers with a rid for both. That number is
  // the handle later calls take; it is separate from the text id such as menu-1.
  std::uint32_t make(const json& args) { return call("new", args)["rid"].get<std::uint32_t>(); }
  // Reads the labels back through items, so order checks see what a page would see. It does not go
  // into submenus, which count as one label each.
  json texts(std::uint32_t rid) {
    json list = json::array();
    for (const json& item : call("items", {{"rid", rid}})) list.push_back(item["text"]);
    return list;
  }

  std::shared_ptr<ResourceTable> table_ = std::make_shared<ResourceTable>();
  Facility menu_ = menu_facility(table_);
  Facility image_ = image_facility(table_);
  Facility resources_ = resources_facility(table_);
};

TEST_F(BuiltinMenu, NewMenuWithInlineItemsDescribesThem) {
  const json made =
      call("new", {{"options",
                    {{"id", "main"},
                     {"items",
                      {{{"id", "open"}, {"text", "Open"}, {"accelerator", "Ctrl+O"}},
                       {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
                       {{"kind", "Submenu"},
                        {"text", "More"},
                        {"items", {{{"text", "Deep"}, {"id", "deep"}, {"enabled", false}}}}}}}}}});
  EXPECT_EQ(made["id"], "main");
  const json items = call("items", {{"rid", made["rid"]}});
  // Stops the test here if an item is missing, because the lines below index a const array.
  ASSERT_EQ(items.size(), 3u);
  // The whole object is compared, so an unexpected key such as checked would fail. No enabled
  // value was given above, so this also fixes the default as true.
  EXPECT_EQ(items[0], json({{"kind", "MenuItem"},
                            {"id", "open"},
                            {"text", "Open"},
                            {"enabled", true},
                            {"accelerator", "Ctrl+O"}}));
  EXPECT_EQ(items[1]["checked"], true);
  EXPECT_EQ(items[2]["kind"], "Submenu");
  // The submenu was given no id and must have been assigned one.
  EXPECT_FALSE(items[2]["id"].get<std::string>().empty());
  EXPECT_EQ(items[2]["items"][0]["enabled"], false);
  EXPECT_EQ(call("new")["id"] != call("new")["id"], true);  // generated ids differ
}

TEST_F(BuiltinMenu, ItemsAreChangedThroughTheirOwnIds) {
  const std::uint32_t menu = make(json::object());
  const std::uint32_t check = make({{"kind", "Check"}, {"options", {{"text", "Wrap"}}}});
  // A bare number in items names an item that already exists, while an object there describes a
  // new one to build.
  EXPECT_EQ(call("append", {{"rid", menu}, {"items", {check}}}), nullptr);

  // The steps run in order on one item, and the getters depend on the setters before them:
  // is_checked gives false, then true after set_checked. The accelerator has no getter here, so it
  // is read through the menu's item list afterwards.
  const struct {
    const char* command;
    json args;
    json expected;
  } steps[] = {
      {"text", {{"rid", check}}, "Wrap"},
      {"set_text", {{"rid", check}, {"text", "Wrap lines"}}, nullptr},
      {"text", {{"rid", check}}, "Wrap lines"},
      {"is_enabled", {{"rid", check}}, true},
      {"set_enabled", {{"rid", check}, {"enabled", false}}, nullptr},
      {"is_enabled", {{"rid", check}}, false},
      {"is_checked", {{"rid", check}}, false},
      {"set_checked", {{"rid", check}, {"checked", true}}, nullptr},
      {"is_checked", {{"rid", check}}, true},
      {"set_accelerator", {{"rid", check}, {"accelerator", "Alt+Z"}}, nullptr},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(call(step.command, step.args), step.expected) << step.command;
  }
  // The menu holds the same item, not a copy.
  const json held = call("items", {{"rid", menu}})[0];
  EXPECT_EQ(held["text"], "Wrap lines");
  EXPECT_EQ(held["checked"], true);
  EXPECT_EQ(held["accelerator"], "Alt+Z");
  EXPECT_EQ(call("set_accelerator", {{"rid", check}, {"accelerator", nullptr}}), nullptr);
  // A null accelerator takes the shortcut off. The indexing is on a temporary, non-const object,
  // so a missing key reads as null just as a stored null does.
  EXPECT_EQ(call("items", {{"rid", menu}})[0]["accelerator"], nullptr);
}

// Positions count from zero. Starting from B, the prepend and append give A B D; inserting two
// items at 2 puts them before D in the order given, so the list reads A B C C2 D.
TEST_F(BuiltinMenu, AppendPrependInsertAndRemoveKeepTheOrder) {
  const std::uint32_t menu = make({{"options", {{"items", {{{"text", "B"}}}}}}});
  const std::uint32_t a = make({{"kind", "MenuItem"}, {"options", {{"text", "A"}}}});
  call("prepend", {{"rid", menu}, {"items", {a}}});
  call("append", {{"rid", menu}, {"items", {{{"text", "D"}}}}});
  call("insert", {{"rid", menu}, {"position", 2}, {"items", {{{"text", "C"}}, {{"text", "C2"}}}}});
  EXPECT_EQ(texts(menu), json({"A", "B", "C", "C2", "D"}));
  // A position past the end appends: E lands after D, making six items. Index 3 is then C2, and
  // remove_at answers with the item it took out.
  call("insert", {{"rid", menu}, {"position", 99}, {"items", {{{"text", "E"}}}}});
  EXPECT_EQ(call("remove_at", {{"rid", menu}, {"position", 3}})["text"], "C2");
  // Removing at a position past the end is not a failure; it answers null and leaves the list
  // alone.
  EXPECT_EQ(call("remove_at", {{"rid", menu}, {"position", 40}}), nullptr);
  EXPECT_EQ(call("remove", {{"rid", menu}, {"item", a}}), nullptr);
  EXPECT_EQ(texts(menu), json({"B", "C", "D", "E"}));
  // Ids are handed out in order of creation: the menu took menu-1, its inline B took menu-2, so
  // the item made next is menu-3. The item still exists after its removal, which is why it can be
  // named here.
  EXPECT_EQ(fail("remove", {{"rid", menu}, {"item", a}}), "menu item menu-3 is not in menu menu-1");
}

TEST_F(BuiltinMenu, GetFindsNestedItemsAndGivesThemAnId) {
  const std::uint32_t menu = make(
      {{"options",
        {{"items",
          {{{"kind", "Submenu"}, {"text", "Sub"}, {"items", {{{"id", "x"}, {"text", "X"}}}}}}}}}});
  // X was described inline and so its rid was never given to the caller. The search goes down into
  // the submenu, and the answer carries a rid that the setters accept; the change then shows in
  // the menu's own listing.
  const json found = call("get", {{"rid", menu}, {"id", "x"}});
  EXPECT_EQ(found["text"], "X");
  call("set_text", {{"rid", found["rid"]}, {"text", "Y"}});
  EXPECT_EQ(call("items", {{"rid", menu}})[0]["items"][0]["text"], "Y");
  EXPECT_EQ(call("get", {{"rid", menu}, {"id", "nobody"}}), nullptr);
}

TEST_F(BuiltinMenu, CreateDefaultGivesAnEditMenu) {
  const std::uint32_t menu = call("create_default")["rid"];
  const json items = call("items", {{"rid", menu}});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"], "Edit");
  // The ids in the default menu are made up, so the expected object borrows the one from the
  // answer and pins down the other fields.
  EXPECT_EQ(items[0]["items"][2], json({{"kind", "MenuItem"},
                                        {"id", items[0]["items"][2]["id"]},
                                        {"text", "Cut"},
                                        {"enabled", true},
                                        {"accelerator", "Ctrl+X"}}));
}

TEST_F(BuiltinMenu, IconItemsTakeImagesByResourceId) {
  // One pixel takes four bytes, which is the smallest image that matches a width and height of 1.
  const std::uint32_t image = success_value(
      call_facility(image_, "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}));
  const std::uint32_t icon =
      make({{"kind", "Icon"}, {"options", {{"text", "Pic"}, {"icon", image}}}});
  EXPECT_EQ(call("set_icon", {{"rid", icon}, {"icon", nullptr}}), nullptr);
  EXPECT_EQ(call("set_icon", {{"rid", icon}, {"icon", image}}), nullptr);
  const std::uint32_t menu = make(json::object());
  // The number is a live entry, but of a menu. It gets the same failure as a number that does not
  // exist.
  EXPECT_EQ(fail("set_icon", {{"rid", icon}, {"icon", menu}}),
            "resource id " + std::to_string(menu) + " is invalid");
  const std::uint32_t plain = make({{"kind", "MenuItem"}});
  EXPECT_EQ(fail("set_icon", {{"rid", plain}, {"icon", image}}),
            "menu item menu-3 is not an Icon item");
}

// The item is reachable in two ways, through its own rid and through the menu. Closing the menu
// ends only the menu's rid, so the item still answers until its own rid is closed.
TEST_F(BuiltinMenu, ClosingFreesTheMenuButNotItsHeldItems) {
  const std::uint32_t menu = make(json::object());
  const std::uint32_t item = make({{"kind", "MenuItem"}, {"options", {{"text", "Kept"}}}});
  call("append", {{"rid", menu}, {"items", {item}}});
  EXPECT_EQ(success_value(call_facility(resources_, "close", {{"rid", menu}})), nullptr);
  EXPECT_EQ(fail("items", {{"rid", menu}}), "resource id " + std::to_string(menu) + " is invalid");
  EXPECT_EQ(call("text", {{"rid", item}}), "Kept");
  EXPECT_EQ(success_value(call_facility(resources_, "close", {{"rid", item}})), nullptr);
  EXPECT_EQ(fail("text", {{"rid", item}}), "resource id " + std::to_string(item) + " is invalid");
}

TEST_F(BuiltinMenu, BadCallsFailAndChangeNothing) {
  const std::uint32_t menu = make({{"options", {{"items", {{{"text", "Only"}}}}}}});
  const std::uint32_t item = make({{"kind", "MenuItem"}});
  const std::uint32_t sub = make({{"kind", "Submenu"}, {"options", {{"text", "S"}}}});
  call("append", {{"rid", menu}, {"items", {sub}}});
  // Puts an entry of an unrelated type in the table, so that a lookup has to check the type as
  // well as the number.
  const std::uint32_t other = table_->add(std::make_shared<int>(1));
  // The order matters for one text. The setup uses up menu-1 to menu-4, the two failing new calls
  // ahead of it take no id, and so the outer menu gets menu-5 and its inline child menu-6. In the
  // append of two entries the first is good and the second is not, which shows that the list must
  // be accepted as a whole. A submenu holding itself would have a listing without end.
  const struct {
    const char* command;
    json args;
    std::string failure;
  } cases[] = {
      {"items", {{"rid", 999}}, "resource id 999 is invalid"},
      {"items", {{"rid", other}}, "resource id " + std::to_string(other) + " is invalid"},
      {"items", json::object(),
       "invalid args `rid` for command `items`: command items missing "
       "required key rid"},
      {"new", {{"kind", "Wheel"}}, "unknown menu item kind Wheel"},
      {"new", {{"options", {{"text", 5}}}}, "menu option `text` must be a string"},
      {"new", {{"options", {{"items", {{{"kind", "Menu"}}}}}}}, "menu menu-6 cannot be an item"},
      {"append",
       {{"rid", menu}, {"items", {{{"text", "ok"}}, 999}}},
       "resource id 999 is not a menu item"},
      {"append", {{"rid", menu}, {"items", {menu}}}, "menu menu-1 cannot be an item"},
      {"append",
       {{"rid", sub}, {"items", {sub}}},
       "menu item menu-4 cannot hold the menu it is put into"},
      {"append", {{"rid", item}, {"items", {{{"text", "x"}}}}}, "menu item menu-3 holds no items"},
      {"text", {{"rid", menu}}, "menu menu-1 has no such property"},
      {"is_checked", {{"rid", item}}, "menu item menu-3 cannot be checked"},
      {"set_enabled",
       {{"rid", item}, {"enabled", "no"}},
       "invalid args `enabled` for command `set_enabled`: invalid type: string \"no\", expected a "
       "boolean"},
      {"popup",
       {{"rid", menu}, {"window", "main"}},
       "plugin:menu|popup is not supported by this shell"},
      {"set_as_window_menu",
       {{"rid", menu}},
       "plugin:menu|set_as_window_menu is not supported by this shell"},
      {"set_as_app_menu",
       {{"rid", menu}},
       "plugin:menu|set_as_app_menu is not supported by this shell"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fail(c.command, c.args), c.failure) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(texts(menu), json({"Only", "S"}));  // the failed append added nothing
  // Unlike set_as_window_menu and set_as_app_menu above, these two answer null instead of failing.
  EXPECT_EQ(call("set_as_help_menu_for_nsapp", {{"rid", menu}}), nullptr);
  EXPECT_EQ(call("set_as_windows_menu_for_nsapp", {{"rid", menu}}), nullptr);
}

}  // namespace
}  // namespace kestrelbox
