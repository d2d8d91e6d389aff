// The window-state algorithms over a fake window, the state file's format and its safe save.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "facilities/window_state/save_schedule.h"
#include "facilities/window_state/window_state.h"
#include "tests/unit/facility_call.h"
#include "tests/unit/file_size_limit.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

using namespace state_flags;

// Coordinates share one plane with window positions, so two monitors side by side differ only in
// x.
Monitor screen(int x, int y, int width, int height) {
  Monitor monitor;
  monitor.position = {x, y};
  monitor.size = {width, height};
  return monitor;
}

// A window that logs every operation; a named operation or query can be made to fail.
struct FakeStateWindow : StateWindow {
  // Size and position equal record(10, 20, 800, 600), the record many tests start from, so a
  // refresh from an untouched window changes neither.
  PhysicalSize size{800, 600};
  PhysicalPosition position{10, 20};
  // The window starts hidden, while a record made by record() is visible. Tests that compare a
  // whole refreshed record against record() therefore set visible first, or expect false.
  bool maximized = false, minimized = false, visible = false, decorated = true, fullscreen = false;
  bool page_fullscreen = false;
  bool position_reported = true;
  // The first screen covers x from 0 to 1919 and the second from 1920 to 3199, so they share an
  // edge but no pixel.
  std::vector<Monitor> screens{screen(0, 0, 1920, 1080), screen(1920, 0, 1280, 1024)};
  // For an operation this must be the whole logged text with its arguments, such as "resize
  // 500x400". For a query it is the bare name, such as "decorated".
  std::string failing;  // an operation or query name
  std::vector<std::string> log;

  // The name is logged before the failure check, so a failing operation is the last entry in the
  // log. Operations change only the log: after maximize() the maximized field is still what the
  // test set.
  Status op(const std::string& name) {
    log.push_back(name);
    if (failing == name) return Error{name + " failed"};
    return {};
  }
  // Queries stay out of the log, so the expected lists hold nothing but changes made to the
  // window.
  template <class T>
  Result<T> query(const std::string& name, T value) {
    if (failing == name) return Error{name + " failed"};
    return value;
  }

  Result<PhysicalSize> inner_size() override { return query("inner_size", size); }
  Result<PhysicalPosition> outer_position() override { return query("outer_position", position); }
  // Each flag has its own query name, so a test can fail one of them and see how far the caller
  // got.
  Result<bool> flag(WindowFlag flag) override {
    switch (flag) {
      case WindowFlag::Maximized:
        return query("maximized", maximized);
      case WindowFlag::Minimized:
        return query("minimized", minimized);
      case WindowFlag::Visible:
        return query("visible", visible);
      case WindowFlag::Decorated:
        return query("decorated", decorated);
      case WindowFlag::Fullscreen:
        return query("fullscreen", fullscreen);
      default:
        return Error{"no such flag"};
    }
  }
  Result<std::vector<Monitor>> monitors() override { return query("monitors", screens); }
  bool held_by_page() override { return page_fullscreen; }
  bool reports_position() override { return position_reported; }
  // The argument becomes part of the name, here and in the setters below, so one comparison of the
  // log checks both the order and the values.
  Status set_decorated(bool value) override {
    return op(std::string("decorated=") + (value ? "true" : "false"));
  }
  Status set_outer_position(PhysicalPosition p) override {
    return op("move " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  Status set_inner_size(PhysicalSize s) override {
    return op("resize " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  Status maximize() override { return op("maximize"); }
  Status set_fullscreen(bool value) override {
    return op(std::string("fullscreen=") + (value ? "true" : "false"));
  }
  Status show_and_focus() override { return op("show"); }
};

// Sets prev to the same place as x and y; a test that has to tell the two apart changes prev
// afterwards. The four flags keep the defaults of WindowRecord: visible and decorated, neither
// maximized nor full screen.
WindowRecord record(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  WindowRecord r;
  r.x = r.prev_x = x;
  r.y = r.prev_y = y;
  r.width = width;
  r.height = height;
  return r;
}

// This is record(120, 80, 1024, 768) exactly as it is written, with no newline at the end. The
// comparisons are of whole strings, so a change of spacing or key order in the writer must be made
// here too.
const char* const kOneRecordFile = R"({
  "main": {
    "width": 1024,
    "height": 768,
    "x": 120,
    "y": 80,
    "prev_x": 120,
    "prev_y": 80,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// A file that cannot be opened gives an empty text, not an error, so a missing file shows up as a
// failed comparison in the caller.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Decoration comes first, then place, size, maximize, full screen and finally show, so the window
// appears only once it is set up. Full screen is set even when false, but maximize is called only
// when true.
TEST(WindowStateRestore, AppliesSavedRecordsInOrder) {
  WindowRecord maximized = record(100, 50, 1000, 700);
  // With prev at 30,40 and x, y at 100,50, the logged move tells which pair was used. A maximized
  // window has to be placed where it goes when it is later unmaximized.
  maximized.prev_x = 30;
  maximized.prev_y = 40;
  maximized.maximized = true;
  // Its corners lie between x -5000 and -4360, on neither screen, so no move is expected, but the
  // size is still applied.
  WindowRecord off_screen = record(-5000, -5000, 640, 480);
  WindowRecord hidden = record(200, 100, 900, 650);
  hidden.visible = false;
  hidden.decorated = false;
  // The left corners are at x 1800 on the first screen and the right ones at 1800 + 400 = 2200 on
  // the second. That gives two equal moves in the log.
  WindowRecord across = record(1800, 100, 400, 300);  // its right corners are on the second
  across.fullscreen = true;

  const struct {
    const char* name;
    WindowRecord saved;
    std::vector<std::string> operations;
  } cases[] = {
      {"maximized: placed at prev, sized, then maximized",
       maximized,
       {"decorated=true", "move 30,40", "resize 1000x700", "maximize", "fullscreen=false", "show"}},
      {"on no monitor: the position stays",
       off_screen,
       {"decorated=true", "resize 640x480", "fullscreen=false", "show"}},
      {"hidden at save: not shown",
       hidden,
       {"decorated=false", "move 200,100", "resize 900x650", "fullscreen=false"}},
      {"touching two monitors: moved for each",
       across,
       {"decorated=true", "move 1800,100", "move 1800,100", "resize 400x300", "fullscreen=true",
        "show"}},
  };
  for (const auto& c : cases) {
    WindowStateCache cache;
    cache.records["main"] = c.saved;
    FakeStateWindow window;
    EXPECT_TRUE(restore_window_state(cache, "main", window, kAll).ok()) << c.name;
    EXPECT_EQ(window.log, c.operations) << c.name;
    // Restoring reads the record and must leave it as it was saved.
    EXPECT_EQ(cache.records["main"], c.saved) << c.name;
  }
}

TEST(WindowStateRestore, WithoutARecordTheCurrentValuesAreRecordedAndTheWindowShown) {
  // A saved record equal to WindowRecord{} counts as no record, so both turns of the loop must end
  // the same way.
  for (const bool default_record_saved : {false, true}) {
    WindowStateCache cache;
    if (default_record_saved) cache.records["main"] = WindowRecord{};
    FakeStateWindow window;
    // Differs from the default of a record, so the false expected below can only have come from
    // the window.
    window.decorated = false;
    apply_window_state(cache, "main", window);
    EXPECT_EQ(window.log, std::vector<std::string>{"show"});
    WindowRecord expected = record(10, 20, 800, 600);
    // Recording the current values fills x and y but leaves prev at zero, as no earlier place is
    // known.
    expected.prev_x = expected.prev_y = 0;
    expected.visible = false;  // as the hidden window was when it was recorded
    expected.decorated = false;
    EXPECT_EQ(cache.records["main"], expected);
  }
}

TEST(WindowStateRestore, AFailingOperationSkipsTheRest) {
  WindowStateCache cache;
  cache.records["main"] = record(100, 100, 500, 400);
  FakeStateWindow window;
  // The third operation fails, so full screen and show are never reached and the window stays
  // unshown. The failed resize is still in the log because the fake logs before it fails.
  window.failing = "resize 500x400";
  const Status restored = restore_window_state(cache, "main", window, kAll);
  EXPECT_EQ(restored.error(), "resize 500x400 failed");
  EXPECT_EQ(window.log,
            (std::vector<std::string>{"decorated=true", "move 100,100", "resize 500x400"}));
  // The hook drops the failure and keeps the record.
  FakeStateWindow again;
  // Here the first operation fails. apply_window_state reports nothing to its caller, so the log
  // and the untouched record are the only things to check.
  again.failing = "decorated=true";
  apply_window_state(cache, "main", again);
  EXPECT_EQ(again.log, std::vector<std::string>{"decorated=true"});
  EXPECT_EQ(cache.records["main"], record(100, 100, 500, 400));
}

TEST(WindowStateRestore, OnlyTheGivenFlagsAreApplied) {
  WindowStateCache cache;
  WindowRecord saved = record(100, 100, 500, 400);
  saved.maximized = true;
  cache.records["main"] = saved;
  FakeStateWindow window;
  // The saved place is on the first screen and would give a move if position were among the flags.
  // Decoration, full screen and show are left out in the same way.
  EXPECT_TRUE(restore_window_state(cache, "main", window, kSize | kMaximized).ok());
  EXPECT_EQ(window.log, (std::vector<std::string>{"resize 500x400", "maximize"}));
}

TEST(WindowStateTrack, MovesAndResizesKeepTheRecordCurrent) {
  WindowStateCache cache;
  cache.records["main"] = record(10, 20, 800, 600);
  FakeStateWindow window;

  // The new place comes from the event, not from the window: the fake still reports 10,20. The old
  // x and y go to prev before 30,40 replaces them.
  on_window_moved(cache, "main", window, {30, 40});
  on_window_resized(cache, "main", window, {900, 700});
  WindowRecord expected = record(30, 40, 900, 700);
  expected.prev_x = 10;
  expected.prev_y = 20;
  EXPECT_EQ(cache.records["main"], expected);

  // Ignored: moves and resizes while minimized, resizes while maximized, anything during a
  // restore, and windows without a record.
  window.minimized = true;
  // The ignored events use different values, 1, 2 and 3, so a wrong record shows which of them got
  // through.
  on_window_moved(cache, "main", window, {1, 1});
  on_window_resized(cache, "main", window, {1, 1});
  window.minimized = false;
  window.maximized = true;
  on_window_resized(cache, "main", window, {1920, 1080});
  // The window is still maximized here, and a maximized window's moves are followed, as the end of
  // this test shows. Only the restoring mark keeps 2,2 out of the record.
  cache.restoring = true;
  on_window_moved(cache, "main", window, {2, 2});
  cache.restoring = false;
  on_window_moved(cache, "other", window, {3, 3});
  EXPECT_EQ(cache.records["main"], expected);
  // Uses count() because operator[] would itself add the missing record.
  EXPECT_EQ(cache.records.count("other"), 0u);

  // Maximized windows still move: prev keeps the position from before the maximize.
  on_window_moved(cache, "main", window, {0, 0});
  // Before this move x was 30 and prev_x was 10. The move to 0 puts 30 into prev and 0 into x.
  EXPECT_EQ(cache.records["main"].prev_x, 30);
  EXPECT_EQ(cache.records["main"].x, 0);
}

// A normal move always puts the old place into prev. While maximized or full screen, only the
// first move does so; a second would put the maximized place 0,0 there and lose the normal one.
TEST(WindowStateTrack, MovesWhileMaximizedOrFullScreenKeepTheNormalPlace) {
  // (maximized, fullscreen, where the window moved) in turn, and where prev is after each move.
  struct Step {
    // The two flags are what the window reports when the move arrives; prev_x and prev_y are what
    // the record must hold right after it.
    bool maximized, fullscreen;
    PhysicalPosition to;
    std::int32_t prev_x, prev_y;
  };
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"maximized, then moved again by the window manager",
       {{true, false, {0, 0}, 30, 40},
        {true, false, {0, 0}, 30, 40},
        {true, false, {0, 27}, 30, 40}}},
      {"full screen, then back to normal where it was",
       {{false, true, {0, 0}, 30, 40},
        {false, true, {0, 0}, 30, 40},
        {false, false, {30, 40}, 0, 0}}},
      {"maximized, back to normal, maximized again",
       {{true, false, {0, 0}, 30, 40},
        {false, false, {50, 60}, 0, 0},
        {true, false, {0, 0}, 50, 60},
        {true, false, {0, 0}, 50, 60}}},
  };
  // All steps of a case share one cache, so each step starts from the record the previous one
  // left. In the last case the normal move to 50,60 first makes prev 0,0, and the next maximize
  // then turns it into 50,60.
  for (const auto& [name, steps] : cases) {
    WindowStateCache cache;
    cache.records["main"] = record(30, 40, 800, 600);
    FakeStateWindow window;
    for (const Step& step : steps) {
      window.maximized = step.maximized;
      window.fullscreen = step.fullscreen;
      on_window_moved(cache, "main", window, step.to);
      EXPECT_EQ(cache.records["main"].x, step.to.x) << name;
      EXPECT_EQ(cache.records["main"].prev_x, step.prev_x) << name;
      EXPECT_EQ(cache.records["main"].prev_y, step.prev_y) << name;
    }
  }

  // A start restores a window saved maximized: its record holds the normal place in prev.
  WindowStateCache cache;
  // The record holds the maximized place 0,0 in x and y and the normal place 30,40 in prev. Even
  // the first move after such a start must leave prev alone, since a maximized record is restored
  // at prev.
  WindowRecord saved = record(0, 0, 800, 600);
  saved.prev_x = 30;
  saved.prev_y = 40;
  saved.maximized = true;
  cache.records["main"] = saved;
  FakeStateWindow window;
  window.maximized = true;
  on_window_moved(cache, "main", window, {0, 0});
  on_window_moved(cache, "main", window, {0, 0});
  EXPECT_EQ(cache.records["main"].prev_x, 30);
  EXPECT_EQ(cache.records["main"].prev_y, 40);
}

// Full screen that the page asked for is the page's: its moves, its size and its flag never
// reach the record, which keeps the window's own values for the next start.
TEST(WindowStateTrack, ThePagesFullScreenLeavesTheRecordAsItWas) {
  WindowStateCache cache;
  const WindowRecord before = record(150, 90, 1000, 700);
  cache.records["main"] = before;
  FakeStateWindow window;
  // A close request reads visibility from the window too, so it has to match the record for the
  // comparison of whole records to hold.
  window.visible = true;
  // Both are set because the window really is full screen; held_by_page() is what tells whose full
  // screen it is.
  window.page_fullscreen = window.fullscreen = true;
  window.size = {1920, 1080};
  window.position = {0, 0};
  on_window_moved(cache, "main", window, {0, 0});
  on_window_resized(cache, "main", window, {1920, 1080});
  on_window_close_requested(cache, "main", window);
  // Compares every field, so the full screen flag must still be false although the window reports
  // true.
  EXPECT_EQ(cache.records["main"], before);

  window.page_fullscreen = false;  // the window's own full screen is kept
  on_window_close_requested(cache, "main", window);
  EXPECT_TRUE(cache.records["main"].fullscreen);
}

// Wayland tells no window its place: what the toolkit answers then (0,0) never replaces the
// last place that was known, while the size is kept current.
TEST(WindowStateTrack, APlaceTheWindowingSystemCannotTellKeepsTheLastKnownOne) {
  WindowStateCache cache;
  WindowRecord before = record(150, 90, 1000, 700);
  // Prev differs from x and y, so a place wrongly shifted from x and y into prev would be noticed
  // as well.
  before.prev_x = 140;
  before.prev_y = 80;
  cache.records["main"] = before;
  FakeStateWindow window;
  window.visible = true;
  // The window still answers 0,0 without an error, so this is the only sign that the answer means
  // nothing.
  window.position_reported = false;
  window.position = {0, 0};
  window.size = {900, 650};
  on_window_moved(cache, "main", window, {0, 0});
  on_window_resized(cache, "main", window, {900, 650});
  on_window_close_requested(cache, "main", window);
  const WindowRecord& now = cache.records["main"];
  EXPECT_EQ((std::vector<std::int32_t>{now.x, now.y, now.prev_x, now.prev_y}),
            (std::vector<std::int32_t>{150, 90, 140, 80}));
  EXPECT_EQ(now.width, 900u);
  EXPECT_EQ(now.height, 650u);
}

TEST(WindowStateTrack, CloseRequestRefreshesTheRecord) {
  WindowStateCache cache;
  cache.records["main"] = record(10, 20, 800, 600);
  FakeStateWindow window;
  window.position = {50, 60};
  // One zero side rejects the whole size: the width of 1000 is not taken either, and the record
  // stays at 800x600.
  window.size = {1000, 0};  // a zero side is not stored
  window.visible = true;
  window.fullscreen = true;
  on_window_close_requested(cache, "main", window);
  WindowRecord expected = record(50, 60, 800, 600);
  // The close request finds the window at 50,60 while the record says 10,20, and handles the
  // difference like a move: the old place goes to prev.
  expected.prev_x = 10;
  expected.prev_y = 20;
  expected.fullscreen = true;
  EXPECT_EQ(cache.records["main"], expected);
}

TEST(WindowStateRefresh, MaximizedOrMinimizedWindowsKeepTheirNormalGeometry) {
  // The second turn has the window minimized instead of maximized; the geometry it reports is
  // ignored in both states.
  for (const bool maximized : {true, false}) {
    WindowRecord stored = record(10, 20, 800, 600);
    FakeStateWindow window;
    window.maximized = maximized;
    window.minimized = !maximized;
    window.size = {1920, 1080};
    window.position = {0, 0};
    EXPECT_TRUE(refresh_window_record(stored, window, kAll).ok());
    // The flag itself is refreshed even though size and position are not, so the next start knows
    // to maximize.
    EXPECT_EQ(stored.maximized, maximized);
    EXPECT_EQ(stored.width, 800u);
    EXPECT_EQ(stored.x, 10);
  }
  // A failing query ends the refresh; what was stored before it stays.
  WindowRecord stored = record(10, 20, 800, 600);
  FakeStateWindow window;
  window.fullscreen = true;
  // Full screen is stored before the decoration query fails, so a failed refresh can leave a
  // record partly updated. Callers must not take it as all or nothing.
  window.failing = "decorated";
  EXPECT_EQ(refresh_window_record(stored, window, kAll).error(), "decorated failed");
  EXPECT_TRUE(stored.fullscreen);
  EXPECT_EQ(stored.width, 800u);
}

TEST(WindowStateMonitor, CornersOnTheHalfOpenRectangle) {
  // Points on this screen have x from 0 to 1919 and y from 0 to 1079; the right and bottom edges
  // are outside. So a corner at 1919,1079 touches it and one at 1920,0 does not.
  const Monitor monitor = screen(0, 0, 1920, 1080);
  // A corner is the position plus the full width or height. From -100, a side of 100 reaches 0 and
  // touches, while 99 reaches only -1. From -5000, a width of 5001 reaches x = 1.
  const struct {
    WindowRecord saved;
    bool touches;
  } cases[] = {
      {record(0, 0, 10, 10), true},
      {record(-100, -100, 100, 100), true},  // only its far corner (0, 0) is on it
      {record(-100, -100, 99, 99), false},
      {record(1920, 0, 10, 10), false},
      {record(1919, 1079, 10, 10), true},
      {record(-5000, 500, 5001, 10), true},
      {record(0, 0, 4294967295u, 4294967295u), true},  // (0, 0) itself
      {record(10, 10, 4294967295u, 4294967295u), true},
      {record(2000, 2000, 4294967295u, 4294967295u), false},  // no wrap-around onto the monitor
  };
  for (const auto& c : cases) {
    EXPECT_EQ(touches_monitor(c.saved, monitor), c.touches)
        << c.saved.x << "," << c.saved.y << " " << c.saved.width << "x" << c.saved.height;
  }
}

TEST(WindowStateFile, WritesTenKeysInOrderWithTwoSpaces) {
  WindowRecords records;
  records["main"] = record(120, 80, 1024, 768);
  // Writing and reading are checked against the same text, so a record survives a save and a load
  // unchanged.
  EXPECT_EQ(window_records_text(records), kOneRecordFile);
  Result<WindowRecords> parsed = parse_window_records(kOneRecordFile);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, records);
}

TEST(WindowStateFile, EveryRecordNeedsAllTenKeysOnceAndTheirTypes) {
  // The record put before "main" is valid, so a rejection comes from the fields given here, and
  // one bad record is enough to reject the whole file.
  const auto with_main = [](const std::string& fields) {
    return R"({"other": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
      "maximized": true, "visible": false, "decorated": false, "fullscreen": true},
      "main": {)" +
           fields + "}}";
  };
  // The negative x shows that positions are signed, unlike width and height.
  const std::string complete = R"("width": 1024, "height": 768, "x": -120, "y": 80,
      "prev_x": 120, "prev_y": 80, "maximized": false, "visible": true, "decorated": true,
      "fullscreen": false)";
  // An unknown key is skipped with everything inside it: even a repeated key within its value does
  // no harm, though a repeated known key is an error.
  Result<WindowRecords> good =
      parse_window_records(with_main(complete + R"(, "extra": {"a": 1, "a": 2})"));
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->at("main").x, -120);
  EXPECT_EQ(good->at("other").prev_y, 6);
  EXPECT_TRUE(good->at("other").fullscreen);

  // Cuts at the last comma, which leaves nine complete keys and still valid JSON.
  const std::string without_fullscreen = complete.substr(0, complete.rfind(','));
  // The numbers sit just past their ranges: 4294967296 is one more than an unsigned 32-bit width
  // can hold, and 2147483648 one more than a signed 32-bit x. Where width is replaced, the text
  // from the first comma on keeps the other nine keys. The last four texts have the wrong shape or
  // are not JSON at all.
  for (const std::string& text : {
           with_main(without_fullscreen),
           with_main(complete + R"(, "width": 1024)"),
           with_main(R"("width": -1)" + complete.substr(complete.find(','))),
           with_main(R"("width": 4294967296)" + complete.substr(complete.find(','))),
           with_main(R"("width": 1e3)" + complete.substr(complete.find(','))),
           with_main(R"("width": 10.5)" + complete.substr(complete.find(','))),
           with_main(R"("width": "1024")" + complete.substr(complete.find(','))),
           with_main(complete.substr(0, complete.find("\"x\"")) + R"("x": 2147483648, )" +
                     complete.substr(complete.find("\"y\""))),
           with_main(complete.substr(0, complete.find("false")) + "0" +
                     complete.substr(complete.find("false") + 5)),
           with_main(R"("width": 99999999999999999999999)" + complete.substr(complete.find(','))),
           std::string(R"({"main": [1, 2]})"),
           std::string("[]"),
           std::string("{"),
           std::string(""),
       }) {
    EXPECT_FALSE(parse_window_records(text).ok()) << text;
  }
}

class WindowStateSave : public ::testing::Test {
 protected:
  // Neither directory exists in a new scratch directory, so a save has to create both unless the
  // test has done so.
  std::filesystem::path file() const { return scratch_.path() / "config" / "app" / "state.json"; }
  StateWindowLookup lookup() {
    // Each call hands out a new copy of window_, so a later change to window_ is seen by the next
    // save, but what is logged on the copy is lost. The lambda holds this and must not outlive the
    // fixture.
    return [this](const std::string& label) -> std::unique_ptr<StateWindow> {
      if (label != "main") return nullptr;
      return std::make_unique<FakeStateWindow>(window_);
    };
  }

  ScratchDir scratch_{"window-state"};
  FakeStateWindow window_;
};

TEST_F(WindowStateSave, RefreshesLiveWindowsKeepsOtherLabelsAndReloads) {
  // No file is there yet. That gives an empty cache, not a failure, and the cache already knows
  // the path that the save below writes to.
  std::shared_ptr<WindowStateCache> cache = load_window_state(file().string());
  EXPECT_TRUE(cache->records.empty());
  // Has a live window, so the save replaces these values; "settings" has none and must be written
  // as it stands.
  cache->records["main"] = record(0, 0, 1, 1);
  cache->records["settings"] = record(7, 8, 300, 200);
  window_.visible = true;
  ASSERT_TRUE(save_window_state(*cache, lookup(), kAll).ok());

  std::shared_ptr<WindowStateCache> reloaded = load_window_state(file().string());
  WindowRecord main = record(10, 20, 800, 600);
  // The refresh moved the old place 0,0 into prev when it stored 10,20.
  main.prev_x = main.prev_y = 0;
  EXPECT_EQ(reloaded->records["main"], main);
  EXPECT_EQ(reloaded->records["settings"], record(7, 8, 300, 200));
  EXPECT_EQ(reloaded->records.size(), 2u);
}

// A process killed mid-write leaves GLib's temporary beside the file; the next start removes
// it, and nothing that may be a write under way now or is not such a temporary.
TEST_F(WindowStateSave, TemporariesOfUnfinishedWritesGoAtTheNextStart) {
  std::filesystem::create_directories(file().parent_path());
  // The age is set by moving the file's modification time back, so the test need not wait.
  const auto put = [&](const std::string& name, int age_seconds) {
    const std::filesystem::path path = file().parent_path() / name;
    std::ofstream(path) << "{\"main\": ";
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  };
  put("state.json.a1B2c3", 3600);  // a killed write
  // Together with the 2-second file below, this places the age limit somewhere between 2 and 61
  // seconds.
  put("state.json.d4E5f6", 61);
  put("state.json.g7H8i9", 2);  // perhaps another program's write under way
  // This name and the next two differ from a temporary of state.json in one point each: three
  // characters at the end, seven instead of six, and another file's name in front. Their age alone
  // must not get them removed.
  put("state.json.old", 3600);
  put("state.json.a1B2c3d", 3600);
  put("other.json.j1K2l3", 3600);
  std::filesystem::create_directory(file().parent_path() / "state.json.m4N5o6");
  // The clean-up is part of loading and happens although state.json itself does not exist.
  load_window_state(file().string());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"other.json.j1K2l3", "state.json.a1B2c3d",
                                      "state.json.g7H8i9", "state.json.m4N5o6", "state.json.old"}));
}

TEST_F(WindowStateSave, AFailedSaveLeavesThePreviousFile) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << kOneRecordFile;
  std::shared_ptr<WindowStateCache> cache = load_window_state(file().string());
  ASSERT_EQ(cache->records.size(), 1u);

  // The refresh fails before anything is written, so the file keeps its old text.
  window_.failing = "maximized";
  EXPECT_EQ(save_window_state(*cache, lookup(), kAll).error(), "maximized failed");
  EXPECT_EQ(read_text(file()), kOneRecordFile);

  // The path is a directory: the rename fails and the directory stays as it was.
  window_.failing.clear();
  // A file cannot be renamed over a directory, so the failure comes at the last step of the save.
  const std::filesystem::path directory = scratch_.path() / "dir.json";
  std::filesystem::create_directories(directory / "inside");
  cache->path = directory.string();
  EXPECT_FALSE(save_window_state(*cache, lookup(), kAll).ok());
  EXPECT_TRUE(std::filesystem::is_directory(directory / "inside"));

  // The configuration directory cannot be made: a file stands in its place.
  std::ofstream(scratch_.path() / "blocked") << "a file";
  cache->path = (scratch_.path() / "blocked" / "state.json").string();
  EXPECT_FALSE(save_window_state(*cache, lookup(), kAll).ok());
  // Only state.json is left here, so the failed save has not left a temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(WindowStateSave, AWriteThatFailsPartwayLeavesThePreviousFileWhole) {
  std::filesystem::create_directories(file().parent_path());
  std::ofstream(file()) << kOneRecordFile;
  std::shared_ptr<WindowStateCache> cache = load_window_state(file().string());
  // Four records need far more room than the one in the file, so a limit of the old file's size is
  // reached in the middle of the write.
  for (const char* label : {"main", "settings", "viewer", "about"})
    cache->records[label] = record(1, 2, 3, 4);
  {
    // Room for part of the new text only.
    const FileSizeLimit limit(std::string(kOneRecordFile).size());
    EXPECT_FALSE(save_window_state(*cache, lookup(), kAll).ok());
  }
  EXPECT_EQ(read_text(file()), kOneRecordFile);
  // The unfinished temporary is removed by the failed save itself, without waiting for the next
  // start.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(WindowStateSave, AWriteWhileRunningHappensOnlyWhenTheFileWouldChange) {
  std::shared_ptr<WindowStateCache> cache = load_window_state(file().string());
  cache->records["main"] = record(0, 0, 1, 1);
  ASSERT_TRUE(save_changed_window_state(*cache, lookup()).ok());
  const std::string first = read_text(file());
  EXPECT_NE(first.find("800"), std::string::npos) << first;

  // Nothing changed: the file is not touched (a stand-in at its path stays).
  std::filesystem::remove(file());
  // Had the save compared with the file on disk, it would find a difference here and write. It
  // compares with the text it last wrote or loaded.
  std::ofstream(file()) << "stand-in";
  ASSERT_TRUE(save_changed_window_state(*cache, lookup()).ok());
  EXPECT_EQ(read_text(file()), "stand-in");

  // A change is written; so is every save the page or the exit asks for.
  window_.size = {1000, 700};
  ASSERT_TRUE(save_changed_window_state(*cache, lookup()).ok());
  EXPECT_NE(read_text(file()).find("1000"), std::string::npos);
  std::ofstream(file()) << "stand-in";
  // Nothing has changed since the last write, yet this save writes, because save_window_state does
  // not make that comparison.
  ASSERT_TRUE(save_window_state(*cache, lookup(), kAll).ok());
  EXPECT_NE(read_text(file()).find("1000"), std::string::npos);

  // A file loaded as it is written counts as unchanged.
  std::shared_ptr<WindowStateCache> reloaded = load_window_state(file().string());
  // With the file gone, a write would create it again, so its absence afterwards proves that
  // nothing was written.
  std::filesystem::remove(file());
  ASSERT_TRUE(save_changed_window_state(*reloaded, lookup()).ok());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST(WindowStateSchedule, WritesAfterTheWindowSettlesAtMostOncePerInterval) {
  using std::chrono::milliseconds;
  // The schedule is given each time as an argument and reads no clock, so the test steps through
  // seconds without sleeping.
  const SaveSchedule::TimePoint t0{};
  const auto at = [t0](int ms) { return t0 + milliseconds(ms); };
  SaveSchedule schedule(milliseconds(1000), milliseconds(1000));
  EXPECT_FALSE(schedule.due());

  // A drag: every change restarts the quiet time.
  for (int ms = 0; ms <= 600; ms += 100) schedule.changed(at(ms));
  // The last change came at 600, and 600 + 1000 of quiet gives 1600.
  EXPECT_EQ(schedule.due(), at(1600));
  schedule.written(at(1600));
  EXPECT_FALSE(schedule.due());

  // Closed right after a write: at once, but not before the interval has passed.
  schedule.changed(at(1700), true);
  // The urgent change at 1700 skips the quiet time, but the last write was at 1600, so the
  // earliest moment is 1600 + 1000 = 2600.
  EXPECT_EQ(schedule.due(), at(2600));
  schedule.written(at(2600));

  // Closed long after: at once. A later move keeps it urgent until written.
  schedule.changed(at(9000), true);
  schedule.changed(at(9100));
  // Without the earlier urgent change, the move at 9100 would wait until 10100. The last write at
  // 2600 is too long ago to delay it.
  EXPECT_EQ(schedule.due(), at(9100));
  schedule.written(at(9100));

  // A window that keeps changing is written once it settles, not on every change.
  for (int ms = 20000; ms < 23000; ms += 50) {
    schedule.changed(at(ms));
    // Changes come every 50 ms, well inside the quiet time, so the due time keeps moving ahead and
    // no write falls in the middle of the drag.
    EXPECT_GE(*schedule.due(), at(ms + 1000));
  }
}

TEST_F(WindowStateSave, UnreadableOrInvalidFilesGiveAnEmptyCache) {
  std::filesystem::create_directories(file().parent_path());
  // The second text is valid JSON whose record is not an object. Each text replaces the one
  // before, as opening the stream empties the file.
  for (const std::string text : {"not json", "{\"main\": 1}", "[]"}) {
    std::ofstream(file()) << text;
    EXPECT_TRUE(load_window_state(file().string())->records.empty()) << text;
  }
  // The path names a directory, which opens no readable file; the next line has no path at all.
  EXPECT_TRUE(load_window_state(file().parent_path().string())->records.empty());
  EXPECT_TRUE(load_window_state(std::nullopt)->records.empty());
}

TEST(WindowStatePath, ConfigHomeWhenAbsoluteElseHome) {
  SavedEnvironment environment{"XDG_CONFIG_HOME", "HOME"};
  ::setenv("HOME", "/home/ada", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(window_state_path("com.kestrelbox.desktop", ".window-state.json"),
            "/xdg/com.kestrelbox.desktop/.window-state.json");
  // A relative or empty value is treated as if the variable were not set, so the path falls back
  // to HOME.
  for (const char* ignored : {"relative/dir", ""}) {
    ::setenv("XDG_CONFIG_HOME", ignored, 1);
    EXPECT_EQ(window_state_path("id", "f"), "/home/ada/.config/id/f");
  }
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  // From the password database.
  const std::optional<std::string> path = window_state_path("id", "f");
  ASSERT_TRUE(path.has_value());
  // The home directory depends on the account running the test, so only the end of the path and
  // its leading slash can be checked.
  EXPECT_TRUE(path->ends_with("/.config/id/f"));
  EXPECT_EQ(path->front(), '/');
}

TEST_F(WindowStateSave, PageCommands) {
  auto cache = std::make_shared<WindowStateCache>();
  cache->path = file().string();
  cache->records["main"] = record(5, 5, 640, 480);
  const Facility facility = window_state_facility(cache, lookup());

  // 63 is the largest valid value, as the call with label "gone" below gets past the flags check
  // with it. 65 also contains a valid bit but is refused as a whole, with the full number in the
  // message.
  EXPECT_EQ(failure_text(call_facility(facility, "save_window_state", {{"flags", 64}})),
            "Invalid state flags bits: 64");
  EXPECT_EQ(
      failure_text(call_facility(facility, "restore_state", {{"label", "main"}, {"flags", 65}})),
      "Invalid state flags bits: 65");
  EXPECT_EQ(
      failure_text(call_facility(facility, "restore_state", {{"label", "gone"}, {"flags", 63}})),
      "Couldn't find window with label: gone");
  // A negative number already fails when the arguments are read, with a different message from the
  // bits check. Only its beginning is compared: rfind with position 0 gives 0 when the text starts
  // that way.
  EXPECT_EQ(failure_text(call_facility(facility, "save_window_state", {{"flags", -1}}))
                .rfind("invalid args `flags` for command `save_window_state`", 0),
            0u);
  EXPECT_EQ(success_value(call_facility(facility, "filename")), ".window-state.json");

  EXPECT_EQ(success_value(call_facility(facility, "save_window_state", {{"flags", kSize}})),
            nullptr);
  Result<WindowRecords> saved = parse_window_records(read_text(file()));
  ASSERT_TRUE(saved.ok());
  // The window is at 10,20 and hidden, but the record keeps 5,5 and visible because only the size
  // flag was given.
  EXPECT_EQ(saved->at("main"), record(5, 5, 800, 600));  // only the size was refreshed
  // The command works on a copy of window_, so the operations cannot be seen here and only its
  // success is checked.
  EXPECT_EQ(
      success_value(call_facility(facility, "restore_state", {{"label", "main"}, {"flags", kAll}})),
      nullptr);
}

}  // namespace
}  // namespace kestrelbox
