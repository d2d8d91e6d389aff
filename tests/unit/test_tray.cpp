#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/tray_image_dir.h"
#include "src/lib/tray_menu.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

class RecordingWindow : public TrayWindow {
 public:
  bool present = true;
  std::vector<std::string> calls;
  bool exists() override { return present; }
  void show() override { calls.push_back("show"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void focus() override { calls.push_back("focus"); }
};

struct TrayFixture : ::testing::Test {
  ScratchDir home{"tray-home"};
  SavedEnvironment saved{"HOME"};
  RecordingWindow window;
  int quits = 0;
  TrayActions actions{window, {"Kestrelbox", "/opt/kestrelbox", {}}, [this] { ++quits; }};

  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    std::filesystem::create_directories(home.path() / ".config");
  }
  bool entry_exists() {
    return std::filesystem::exists(home.path() / ".config/autostart/Kestrelbox.desktop");
  }
};

TEST(TrayMenuItems, ThreeItemsWithTheirIdsAndLabelsInOrder) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const TrayMenuItem& item : tray_menu_items()) items.emplace_back(item.id, item.label);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                       {"open",
                        "Kestrelbox \xC3\xB6"
                        "ffnen"},
                       {"autostart", "\xE2\x9C\x93 Autostart"},
                       {"quit", "Beenden"}}));
}

TEST_F(TrayFixture, OpenShowsUnminimizesAndFocusesInThatOrder) {
  handle_tray_menu(actions, "open");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  window.calls.clear();
  window.present = false;
  handle_tray_menu(actions, "open");
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(TrayFixture, AutostartSwitchesTheEntryBothWaysAndQuitAsksForTheExit) {
  handle_tray_menu(actions, "autostart");
  EXPECT_TRUE(entry_exists());
  handle_tray_menu(actions, "autostart");
  EXPECT_FALSE(entry_exists());
  handle_tray_menu(actions, "quit");
  EXPECT_EQ(quits, 1);
  for (const char* other : {"", "Open", "quit ", "autostart2"}) handle_tray_menu(actions, other);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(entry_exists());
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(TrayFixture, AutostartWithoutAConfigDirectoryFailsQuietly) {
  std::filesystem::remove_all(home.path() / ".config");
  handle_tray_menu(actions, "autostart");
  EXPECT_FALSE(entry_exists());
}

TEST_F(TrayFixture, OnlyAReleasedLeftClickOpens) {
  struct Case {
    TrayEvent event;
    bool opens;
  };
  const Case cases[] = {
      {{TrayEventKind::click, MouseButton::left, ButtonState::released, 4, 5}, true},
      {{TrayEventKind::click, MouseButton::left, ButtonState::pressed, 4, 5}, false},
      {{TrayEventKind::click, MouseButton::right, ButtonState::released, 4, 5}, false},
      {{TrayEventKind::click, MouseButton::middle, ButtonState::released, 4, 5}, false},
      {{TrayEventKind::double_click, MouseButton::left, ButtonState::released, 4, 5}, false},
      {{TrayEventKind::enter, MouseButton::left, ButtonState::released, 4, 5}, false},
      {{TrayEventKind::move, MouseButton::left, ButtonState::released, 4, 5}, false},
      {{TrayEventKind::leave, MouseButton::left, ButtonState::released, 4, 5}, false},
  };
  for (const Case& c : cases) {
    window.calls.clear();
    handle_tray_click(actions, c.event);
    EXPECT_EQ(window.calls.size(), c.opens ? 3u : 0u) << static_cast<int>(c.event.kind);
  }
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(TrayImageDir, RuntimeDirectoryGetsASubdirectoryWithItsParents) {
  ScratchDir scratch("tray-runtime");
  const std::string runtime = (scratch.path() / "run/user").string();
  Result<std::string> dir = tray_image_dir(runtime.c_str(), "/nonexistent-tmp");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, runtime + "/kestrelbox-tray");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
}

TEST(TrayImageDir, TemporaryFallbackIsPrivateToTheUser) {
  ScratchDir tmp("tray-tmp");
  const mode_t old_umask = ::umask(0);
  Result<std::string> dir = tray_image_dir("", tmp.path().string());
  ::umask(old_umask);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, tmp.path().string() + "/kestrelbox-tray-" + std::to_string(::getuid()));
  EXPECT_EQ(mode_of(*dir), 0700u);
  // Found again on the next call.
  EXPECT_TRUE(tray_image_dir(nullptr, tmp.path().string()));
}

TEST(TrayImageDir, TemporaryFallbackRefusesWhatOthersCouldReach) {
  const std::string name = "/kestrelbox-tray-" + std::to_string(::getuid());
  struct Case {
    const char* what;
    void (*prepare)(const std::string& path);
    const char* error;
  };
  const Case cases[] = {
      {"open to the group", [](const std::string& p) { ::mkdir(p.c_str(), 0750); },
       "open to other users"},
      {"open to all",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0777);
       },
       "open to other users"},
      {"a plain file", [](const std::string& p) { ::close(::creat(p.c_str(), 0600)); },
       "is not a directory"},
      {"a symbolic link to a private directory",
       [](const std::string& p) {
         ::mkdir((p + "-target").c_str(), 0700);
         (void)::symlink((p + "-target").c_str(), p.c_str());
       },
       "is not a directory"},
      {"another user's",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0700);
         (void)::chown(p.c_str(), ::getuid() == 0 ? 65534 : 0, -1);
       },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    ScratchDir tmp("tray-tmp");
    c.prepare(tmp.path().string() + name);
    Result<std::string> dir = tray_image_dir(nullptr, tmp.path().string());
    ASSERT_FALSE(dir) << c.what;
    EXPECT_NE(dir.error().find(c.error), std::string::npos) << c.what << ": " << dir.error();
  }
}

}  // namespace
}  // namespace kestrelbox
