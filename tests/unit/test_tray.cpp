/*
 * Runs the tray's menu and click handlers against a recording window and a temporary home, then
 * checks the folders for tray images on the real file system. Menu ids and click events both act
 * through one TrayActions, which leads to the window, the autostart entry and the quit callback,
 * so the tests read the results from those three places. The folder tests use a scratch directory
 * of their own and look at owners, modes and links as they are on disk. HOME and the umask belong
 * to the whole process, so tests that change them have to put them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/tray_menu.h"
#include "desktop/tray/tray_image_dir.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

// Logs the calls that act on the window, in order. exists() only answers from present and is not
// logged, so an empty list means that nothing was done to the window.
class RecordingWindow : public TrayWindow {
 public:
  bool present = true;
  std::vector<std::string> calls;
  bool exists() override { return present; }
  void show() override { calls.push_back("show"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void focus() override { calls.push_back("focus"); }
};

// Member order matters: saved is built before SetUp changes HOME, and actions comes last because
// it refers to window and its callback counts in quits.
struct TrayFixture : ::testing::Test {
  ScratchDir home{"tray-home"};
  SavedEnvironment saved{"HOME"};
  RecordingWindow window;
  int quits = 0;
  TrayActions actions{window, {"Kestrelbox", "/opt/kestrelbox", {}}, [this] { ++quits; }};

  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    // Only .config is made, not the autostart folder in it, so switching the entry on has to
    // create that folder as well.
    std::filesystem::create_directories(home.path() / ".config");
  }
  bool entry_exists() {
    return std::filesystem::exists(home.path() / ".config/autostart/Kestrelbox.desktop");
  }
};

TEST(TrayMenuItems, ThreeItemsWithTheirIdsAndLabelsInOrder) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const TrayMenuItem& item : tray_menu_items()) items.emplace_back(item.id, item.label);
  // The first label is split because a hex escape takes in every hex digit after it: "\xB6"
  // followed directly by "ff" would be read as one oversized escape. The two bytes before the
  // split are the UTF-8 form of ö.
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
  // With no window, not even show may be called, so the handler has to ask exists() first.
  window.present = false;
  handle_tray_menu(actions, "open");
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(TrayFixture, AutostartSwitchesTheEntryBothWaysAndQuitAsksForTheExit) {
  handle_tray_menu(actions, "autostart");
  EXPECT_TRUE(entry_exists());
  // The same id switches off what it switched on, so the handler goes by the present state of the
  // entry.
  handle_tray_menu(actions, "autostart");
  EXPECT_FALSE(entry_exists());
  handle_tray_menu(actions, "quit");
  EXPECT_EQ(quits, 1);
  // Ids must match whole and in case. A prefix match would take "autostart2" for the switch and
  // create the entry, and trimming would make "quit " raise quits to 2.
  for (const char* other : {"", "Open", "quit ", "autostart2"}) handle_tray_menu(actions, other);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(entry_exists());
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(TrayFixture, AutostartWithoutAConfigDirectoryFailsQuietly) {
  // Without .config the handler must return normally and leave no entry behind.
  std::filesystem::remove_all(home.path() / ".config");
  handle_tray_menu(actions, "autostart");
  EXPECT_FALSE(entry_exists());
}

TEST_F(TrayFixture, OnlyAReleasedLeftClickOpens) {
  struct Case {
    TrayEvent event;
    bool opens;
  };
  // Each refused row differs from the first in one field only, so a failure points to the kind,
  // the button or the state.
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
    // Three calls are the show, unminimize and focus of the menu's open item.
    EXPECT_EQ(window.calls.size(), c.opens ? 3u : 0u) << static_cast<int>(c.event.kind);
  }
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type:
// 040700 for a directory becomes 0700. If lstat fails, the zeroed struct gives 0, which matches
// none of the expected modes.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// symlink_status doesn't follow links, so a link to a directory counts as false here.
bool is_real_directory(const std::string& path) {
  return std::filesystem::is_directory(std::filesystem::symlink_status(path));
}

// Another account, to own what an attacker plants; root may give things away, others not.
uid_t other_user() {
  // Differs from the caller's id in both cases: root gets 65534 and everyone else gets 0.
  return ::getuid() == 0 ? 65534 : 0;
}

TEST(TrayImageFolder, RuntimeDirectoryGetsAPrivateFolderPerIndicatorWithItsParents) {
  ScratchDir scratch("tray-runtime");
  // Neither run nor user exists yet, so the call has to create the parents too. The temporary
  // directory named below doesn't exist, which shows that the fallback isn't used.
  const std::string runtime = (scratch.path() / "run/user").string();
  Result<std::string> folder = new_tray_image_folder(runtime.c_str(), "/nonexistent-tmp", "7-1");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, runtime + "/kestrelbox-tray/7-1");
  EXPECT_EQ(mode_of(runtime + "/kestrelbox-tray"), 0700u);
  EXPECT_EQ(mode_of(*folder), 0700u);

  // Left open by an older start: still ours, so it is taken back and closed to others.
  ::chmod((runtime + "/kestrelbox-tray").c_str(), 0755);
  ::chmod(folder->c_str(), 0777);
  ASSERT_TRUE(new_tray_image_folder(runtime.c_str(), "/nonexistent-tmp", "7-1"));
  EXPECT_EQ(mode_of(runtime + "/kestrelbox-tray"), 0700u);
  EXPECT_EQ(mode_of(*folder), 0700u);
}

TEST(TrayImageFolder, RuntimeDirectoryFollowsNoPlantedLinkAndTakesNoOneElsesFolder) {
  struct Case {
    const char* what;
    std::string planted;  // relative to the runtime directory
    bool link;            // a link to a directory elsewhere, or else another user's folder
    const char* error;
  };
  const Case cases[] = {
      {"link in place of the subdirectory", "kestrelbox-tray", true, "is not a directory"},
      {"link in place of the indicator folder", "kestrelbox-tray/7-1", true, "is not a directory"},
      {"another user's subdirectory", "kestrelbox-tray", false, "belongs to another user"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch("tray-runtime");
    const std::string runtime = scratch.path().string();
    const std::string elsewhere = runtime + "/elsewhere";
    const std::string planted = runtime + "/" + c.planted;
    // For "kestrelbox-tray/7-1" this makes kestrelbox-tray a real directory, so only the last part
    // of the path is a link. For the other cases the parent is the runtime directory, which exists
    // already.
    std::filesystem::create_directories(std::filesystem::path(planted).parent_path());
    ::mkdir(elsewhere.c_str(), 0755);
    if (c.link) {
      ASSERT_EQ(::symlink(elsewhere.c_str(), planted.c_str()), 0) << c.what;
    } else {
      ::mkdir(planted.c_str(), 0700);
      // The folder already has mode 0700, so only its owner can be the reason for the refusal. A
      // group of -1 leaves the group unchanged.
      ASSERT_EQ(::chown(planted.c_str(), other_user(), -1), 0) << c.what;
    }
    Result<std::string> folder = new_tray_image_folder(runtime.c_str(), "/nonexistent-tmp", "7-1");
    ASSERT_FALSE(folder) << c.what;
    EXPECT_NE(folder.error().find(c.error), std::string::npos) << c.what << ": " << folder.error();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.what;
    // A followed link would show here as 0700, because existing folders are closed to others when
    // they are taken over.
    EXPECT_EQ(mode_of(elsewhere), 0755u) << c.what;
  }
}

TEST(TrayImageFolder, TemporaryFallbackIsPrivateAndCannotBeTakenFirst) {
  ScratchDir tmp("tray-tmp");
  const std::string tmp_dir = tmp.path().string();
  // Whatever another user may have made in the shared folder under the names a start of ours
  // could once be predicted to use.
  const std::string old_name = tmp_dir + "/kestrelbox-tray-" + std::to_string(::getuid());
  ::mkdir(old_name.c_str(), 0777);
  ASSERT_EQ(::chown(old_name.c_str(), other_user(), -1), 0);
  ASSERT_EQ(::symlink(old_name.c_str(), (tmp_dir + "/kestrelbox-tray").c_str()), 0);
  ASSERT_EQ(::symlink(old_name.c_str(), (tmp_dir + "/kestrelbox-tray-7-1").c_str()), 0);

  // With an open umask, 0700 can only come from the mode the function asks for. A strict umask
  // could hide a folder requested as 0777. It is put back before the first ASSERT, which would
  // leave the test early.
  const mode_t old_umask = ::umask(0);
  Result<std::string> first = new_tray_image_folder(nullptr, tmp_dir, "7-1");
  // A null and an empty runtime directory both lead to the fallback. The same id is used twice, so
  // the names can differ only by what is added after it.
  Result<std::string> second = new_tray_image_folder("", tmp_dir, "7-1");
  ::umask(old_umask);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  for (const std::string& folder : {*first, *second}) {
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), tmp.path());
    EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("kestrelbox-tray-7-1-", 0),
              0u)
        << folder;
    EXPECT_TRUE(is_real_directory(folder)) << folder;
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  // All the links made above lead here, so an empty folder shows that neither call went through
  // one of them.
  EXPECT_TRUE(std::filesystem::is_empty(old_name));
}

TEST(TrayImageFolder, RemovalTakesTheImagesButFollowsNoLinkInside) {
  ScratchDir scratch("tray-remove");
  const std::string runtime = scratch.path().string();
  Result<std::string> folder = new_tray_image_folder(runtime.c_str(), "", "7-1");
  ASSERT_TRUE(folder) << folder.error();
  const std::string outside = runtime + "/keep.txt";
  ::close(::creat(outside.c_str(), 0600));
  ::close(::creat((*folder + "/icon-1.png").c_str(), 0600));
  ::close(::creat((*folder + "/icon-2.png").c_str(), 0600));
  ASSERT_EQ(::symlink(outside.c_str(), (*folder + "/icon-3.png").c_str()), 0);

  remove_tray_image_folder(*folder);
  // Asked through symlink_status so that a dangling link left at this path would count as
  // existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(*folder)));
  EXPECT_TRUE(std::filesystem::exists(outside));
  // The shared subdirectory stays for the other processes of the user.
  EXPECT_TRUE(is_real_directory(runtime + "/kestrelbox-tray"));

  // Given a link in place of a folder, removal neither follows it nor empties its target.
  const std::string linked = runtime + "/kestrelbox-tray/7-2";
  // The target holds keep.txt, so following the link would delete that file and fail the check
  // below.
  ASSERT_EQ(::symlink(runtime.c_str(), linked.c_str()), 0);
  remove_tray_image_folder(linked);
  EXPECT_TRUE(std::filesystem::exists(outside));
}

}  // namespace
}  // namespace kestrelbox
