/*
 * Checks the window and webview facilities over a fake host with two windows, main and other, and
 * two monitors side by side. Both facilities are built for main, so a call without a label is
 * answered for it, and a label picks another window. Most checks compare the JSON answer of a
 * query with the values put into the host; the toggles are checked by reading the host afterwards.
 * The search for the monitor at a point is also tested on its own.
 */
#include <gtest/gtest.h>

#include "facilities/builtin/window_facility.h"
#include "tests/unit/facility_call.h"
#include "tests/unit/fake_window_host.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// The work area starts 32 below the top and is 32 shorter, 1080 - 32 = 1048, so an answer that
// mixed it up with the full area would be noticed.
const Monitor kLeft{.name = "left",
                    .position = {0, 0},
                    .size = {1920, 1080},
                    .work_position = {0, 32},
                    .work_size = {1920, 1048},
                    .scale_factor = 1.0};
// Starts at x 1920, just where the left monitor ends, and reaches to 1920 + 2560 = 4480. The edge
// cases below rest on these two numbers.
const Monitor kRight{.name = "right",
                     .position = {1920, 0},
                     .size = {2560, 1440},
                     .work_position = {1920, 0},
                     .work_size = {2560, 1440},
                     .scale_factor = 2.0};

// Written out by hand so that the key names a page sees, such as workArea and scaleFactor, are
// fixed by the tests.
const json kLeftJson = {
    {"name", "left"},
    {"position", {{"x", 0}, {"y", 0}}},
    {"size", {{"width", 1920}, {"height", 1080}}},
    {"workArea",
     {{"position", {{"x", 0}, {"y", 32}}}, {"size", {{"width", 1920}, {"height", 1048}}}}},
    {"scaleFactor", 1.0}};

class BuiltinWindow : public ::testing::Test {
 protected:
  // The two windows are made to differ. The window main has distinct inner and outer values, a
  // theme and a monitor; other has no theme, no monitor and no flags, so it brings out the null
  // and false answers. The constructor body fills host_ after the facilities were given it, which
  // works because they share the same host object.
  BuiltinWindow() {
    FakeWindow main{.title = "Kestrelbox (3)",
                    .inner_position = {10, 40},
                    .outer_position = {4, 4},
                    .webview_position = {0, 0},
                    .inner_size = {800, 600},
                    .outer_size = {812, 642},
                    .webview_size = {800, 600},
                    .scale_factor = 1.0,
                    .theme = "dark",
                    .flags = {{WindowFlag::Visible, true},
                              {WindowFlag::Resizable, true},
                              {WindowFlag::Maximizable, true},
                              {WindowFlag::Decorated, true},
                              {WindowFlag::Closable, true},
                              {WindowFlag::Enabled, true},
                              {WindowFlag::Minimizable, true}},
                    .monitor = kLeft};
    FakeWindow other{.title = "Other", .scale_factor = 2.0, .theme = std::nullopt};
    host_->windows = {{"main", main}, {"other", other}};
    host_->monitor_list = {kLeft, kRight};
    host_->cursor = {2000, 12};
  }

  std::shared_ptr<FakeWindowHost> host_ = std::make_shared<FakeWindowHost>();
  Facility window_ = window_facility(host_, "main");
  Facility webview_ = webview_facility(host_, "main");
};

TEST_F(BuiltinWindow, QueriesAnswerForTheCallersWindowOrTheNamedOne) {
  // A label of null counts as no label and means the caller's window. A flag that is not listed
  // for a window reads as false, which is why is_maximized is false for main and is_visible is
  // false for other. The point at x 5000 lies beyond 4480, so no monitor has it and the answer is
  // null.
  const struct {
    const char* command;
    json args;
    json expected;
  } cases[] = {
      {"title", json::object(), "Kestrelbox (3)"},
      {"title", {{"label", "other"}}, "Other"},
      {"title", {{"label", nullptr}}, "Kestrelbox (3)"},
      {"inner_position", json::object(), {{"x", 10}, {"y", 40}}},
      {"outer_position", json::object(), {{"x", 4}, {"y", 4}}},
      {"inner_size", json::object(), {{"width", 800}, {"height", 600}}},
      {"outer_size", json::object(), {{"width", 812}, {"height", 642}}},
      {"scale_factor", {{"label", "other"}}, 2.0},
      {"theme", json::object(), "dark"},
      {"theme", {{"label", "other"}}, nullptr},
      {"current_monitor", json::object(), kLeftJson},
      {"current_monitor", {{"label", "other"}}, nullptr},
      {"is_visible", json::object(), true},
      {"is_resizable", json::object(), true},
      {"is_maximizable", json::object(), true},
      {"is_minimizable", json::object(), true},
      {"is_decorated", json::object(), true},
      {"is_closable", json::object(), true},
      {"is_enabled", json::object(), true},
      {"is_maximized", json::object(), false},
      {"is_minimized", json::object(), false},
      {"is_fullscreen", json::object(), false},
      {"is_focused", json::object(), false},
      {"is_always_on_top", json::object(), false},
      {"is_visible", {{"label", "other"}}, false},
      {"get_all_windows", json::object(), {"main", "other"}},
      {"primary_monitor", json::object(), kLeftJson},
      {"cursor_position", json::object(), {{"x", 2000}, {"y", 12}}},
      {"monitor_from_point", {{"x", 100}, {"y", 100}}, kLeftJson},
      {"monitor_from_point", {{"x", 5000}, {"y", 0}}, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(success_value(call_facility(window_, c.command, c.args)), c.expected)
        << c.command << " " << c.args.dump();
  }
  // The list keeps the host's order, so index 1 is the right-hand monitor.
  EXPECT_EQ(success_value(call_facility(window_, "available_monitors"))[1]["name"], "right");
}

// The counts catch a command added by accident, and the same numbers, 26 and 4, go into the total
// of the registry test. The two names are commands that must not be offered to pages.
TEST_F(BuiltinWindow, OffersExactlyTheAdmittedCommands) {
  EXPECT_EQ(window_.commands.size(), 26u);
  EXPECT_EQ(webview_.commands.size(), 4u);
  EXPECT_EQ(window_.commands.count("set_title"), 0u);
  EXPECT_EQ(window_.commands.count("start_dragging"), 0u);
}

// A label of the wrong type must fail and not fall back to the caller's window as null does. The
// text "1" is not turned into a number either.
TEST_F(BuiltinWindow, UnknownLabelsAndBadArgumentsFail) {
  EXPECT_EQ(failure_text(call_facility(window_, "title", {{"label", "gone"}})),
            "window gone not found");
  EXPECT_EQ(failure_text(call_facility(window_, "is_visible", {{"label", 3}})),
            "invalid args `label` for command `is_visible`: invalid type: integer `3`, expected a "
            "string");
  // Both facilities word an unknown label in their own way, window or webview; here the fault is
  // in the argument x, and y is fine.
  EXPECT_EQ(failure_text(call_facility(window_, "monitor_from_point", {{"x", "1"}, {"y", 2}})),
            "invalid args `x` for command `monitor_from_point`: invalid type: string, expected a "
            "number");
  EXPECT_EQ(failure_text(call_facility(webview_, "webview_size", {{"label", "gone"}})),
            "webview gone not found");
}

// For main, which is resizable, two calls go to maximized and back. The window other lacks the
// Resizable flag, so the same call has to leave it as it was.
TEST_F(BuiltinWindow, ToggleMaximizeOnlyForResizableWindows) {
  call_facility(window_, "internal_toggle_maximize");
  EXPECT_TRUE(host_->windows["main"].flags[WindowFlag::Maximized]);
  call_facility(window_, "internal_toggle_maximize");
  EXPECT_FALSE(host_->windows["main"].flags[WindowFlag::Maximized]);
  call_facility(window_, "internal_toggle_maximize", {{"label", "other"}});
  EXPECT_FALSE(host_->windows["other"].flags[WindowFlag::Maximized]);
}

// The left and top edges belong to a monitor, the right and bottom edges do not. So x 1919.5 is
// still left and 1920 is right, and no point on the shared edge belongs to both. The full area
// counts, not the work area: 0,0 is found although the work area begins at y 32. At 100,1080 the
// point is just below the left monitor and not under the right one.
TEST_F(BuiltinWindow, MonitorAtUsesHalfOpenAreas) {
  const std::vector<Monitor> monitors = {kLeft, kRight};
  const struct {
    double x, y;
    const char* name;
  } cases[] = {{0, 0, "left"},        {1919.5, 1079, "left"}, {1920, 0, "right"},
               {4479, 1439, "right"}, {4480, 0, nullptr},     {-1, 5, nullptr},
               {100, 1080, nullptr}};
  for (const auto& c : cases) {
    // The answer is empty for a point outside both monitors, which a row states with a null name.
    std::optional<Monitor> found = monitor_at(monitors, c.x, c.y);
    if (c.name) {
      // Stops before the empty optional would be read on the next line.
      ASSERT_TRUE(found) << c.x << "," << c.y;
      EXPECT_EQ(found->name, c.name);
    } else {
      EXPECT_FALSE(found) << c.x << "," << c.y;
    }
  }
}

TEST_F(BuiltinWindow, WebviewQueries) {
  // Each window has one webview that carries the window's own label, so both fields hold the same
  // name.
  EXPECT_EQ(success_value(call_facility(webview_, "get_all_webviews")),
            json::parse(R"([{"label":"main","windowLabel":"main"},
                            {"label":"other","windowLabel":"other"}])"));
  EXPECT_EQ(success_value(call_facility(webview_, "webview_size")),
            json({{"width", 800}, {"height", 600}}));
  EXPECT_EQ(success_value(call_facility(webview_, "webview_position")), json({{"x", 0}, {"y", 0}}));
  // The answer is not looked at; the effect is the count in the host, which must be exactly one
  // for the caller's window.
  call_facility(webview_, "internal_toggle_devtools");
  EXPECT_EQ(host_->windows["main"].devtools_toggles, 1);
}

}  // namespace
}  // namespace kestrelbox
