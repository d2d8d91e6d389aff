/*
 * Runs the login entry through its life in a scratch home directory: enabled, read back, edited,
 * disabled and launched through GIO. The fixture points HOME at that directory and fixes the
 * umask, so the functions under test find their paths through the environment. The AppImage tests
 * check which executable the entry names, through the settings, through the rule on made-up paths
 * and on this process. The quoting table and the launch test cover the Exec line from both ends,
 * and the last test repeats the cycle through the facility's commands.
 */
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "base/appimage.h"
#include "facilities/autostart/autostart.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing entry shows up as a plain text
// mismatch.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Members are set up before SetUp() and destroyed after TearDown(), so the environment is saved
// before a test changes it and the scratch directory is removed only once its permissions are
// back.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home_.empty());
    fs::create_directory(home_ / ".config");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // The tests expect exact modes (0644 for the entry, 0755 for its directory), which would
    // otherwise depend on the umask of whoever runs them.
    saved_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(saved_umask_);
    // A test may have taken away write permission, which would keep the scratch directory from
    // being emptied, or removed .config altogether, in which case the error is ignored.
    std::error_code ignored;
    fs::permissions(home_ / ".config", fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  fs::path entry() const { return home_ / ".config" / "autostart" / "Kestrelbox.desktop"; }

  // Must name every variable that a test of this fixture sets or unsets; one left out would leak
  // into later tests of the same process.
  SavedEnvironment environment_{"HOME", "XDG_CONFIG_HOME", "APPIMAGE", "APPDIR",
                                "DBUS_SESSION_BUS_ADDRESS"};
  ScratchDir scratch_{"home"};
  // Copied from scratch_, so it has to be declared after it.
  const fs::path home_ = scratch_.path();
  mode_t saved_umask_ = 022;
  AutostartSettings settings_{"Kestrelbox", "/usr/bin/kestrelbox-desktop", {}};
};

// Compared byte for byte: the Exec line keeps its space after the path even without arguments, and
// the last line has no newline.
constexpr const char* kEntryText =
    "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Kestrelbox\n"
    "Comment=Kestrelboxstartup script\nExec=/usr/bin/kestrelbox-desktop \n"
    "StartupNotify=false\nTerminal=false";

TEST_F(AutostartTest, EnableCreatesTheDirectoryAndTheExactEntry) {
  EXPECT_EQ(autostart_entry_text(settings_), kEntryText);
  EXPECT_FALSE(autostart_is_enabled(settings_));

  const Status enabled = autostart_enable(settings_);
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_TRUE(autostart_is_enabled(settings_));
  EXPECT_EQ(read_text(entry()), kEntryText);
  EXPECT_EQ(fs::status(entry()).permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(fs::status(entry().parent_path()).permissions(), static_cast<fs::perms>(0755));
  const Result<std::string> path = autostart_entry_path(settings_);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, entry().string());
}

TEST_F(AutostartTest, EnableTwiceAndOverEditsRewritesTheTemplate) {
  ASSERT_TRUE(autostart_enable(settings_));
  ASSERT_TRUE(autostart_enable(settings_));
  EXPECT_EQ(read_text(entry()), kEntryText);

  // The stream is a temporary, so the edit is flushed and closed before the next statement looks
  // at the entry.
  std::ofstream(entry(), std::ios::trunc) << "[Desktop Entry]\nHidden=true\n";
  EXPECT_TRUE(autostart_is_enabled(settings_));  // an edited entry still exists
  ASSERT_TRUE(autostart_enable(settings_));
  EXPECT_EQ(read_text(entry()), kEntryText);
}

TEST_F(AutostartTest, DisableRemovesOnlyTheEntryAndToleratesItsAbsence) {
  const Status absent = autostart_disable(settings_);
  EXPECT_TRUE(absent) << absent.error();

  ASSERT_TRUE(autostart_enable(settings_));
  // A neighbour in the same directory shows that disabling removes one file and not the directory
  // with what other programs put there.
  std::ofstream(entry().parent_path() / "other.desktop") << "x";
  ASSERT_TRUE(autostart_disable(settings_));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart_is_enabled(settings_));
  EXPECT_TRUE(fs::exists(entry().parent_path() / "other.desktop"));
}

TEST_F(AutostartTest, MissingConfigDirectoryFailsWithErrorTwo) {
  // Only the autostart directory is created on demand; its parent must exist. The last check makes
  // sure that the failed call did not create .config either.
  fs::remove(home_ / ".config");
  const Status enabled = autostart_enable(settings_);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(autostart_is_enabled(settings_));
  EXPECT_FALSE(fs::exists(home_ / ".config"));
}

TEST_F(AutostartTest, UnwritableDirectoryFailsWithErrorThirteen) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  // Without the write bit the autostart directory cannot be created in .config, which gives
  // EACCES, error 13. TearDown() adds the owner's bits again.
  fs::permissions(home_ / ".config", static_cast<fs::perms>(0555));
  const Status enabled = autostart_enable(settings_);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "Permission denied (os error 13)");
  EXPECT_FALSE(autostart_is_enabled(settings_));
}

TEST_F(AutostartTest, HomeDecidesTheDirectoryNotXdgConfigHome) {
  const fs::path elsewhere = home_ / "xdg";
  // The directory exists, so the missing autostart folder in it proves that XDG_CONFIG_HOME was
  // not used, rather than that creating something there failed.
  fs::create_directory(elsewhere);
  ::setenv("XDG_CONFIG_HOME", elsewhere.c_str(), 1);
  ASSERT_TRUE(autostart_enable(settings_));
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_FALSE(fs::exists(elsewhere / "autostart"));

  // An empty HOME falls back to the password database.
  ::setenv("HOME", "", 1);
  const struct passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  // Only the path is asked for here. Enabling at this point would write into the real home
  // directory of the user running the tests.
  const Result<std::string> path = autostart_entry_path(settings_);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::string(user->pw_dir) + "/.config/autostart/Kestrelbox.desktop");
}

TEST_F(AutostartTest, LauncherIsTheAppImageWhenThisProgramRunsFromItAndItIsValid) {
  const std::string running = fs::read_symlink("/proc/self/exe").string();
  // The test binary stands in for the program: with APPDIR set to its own folder, it counts as
  // running from the AppImage.
  const std::string running_folder = fs::path(running).parent_path().string();
  ::setenv("APPIMAGE", "/home/u/Apps/Kestrelbox.AppImage", 1);
  ::setenv("APPDIR", running_folder.c_str(), 1);
  AutostartSettings settings = autostart_settings("Kestrelbox");
  EXPECT_EQ(settings.entry_name, "Kestrelbox");
  EXPECT_EQ(settings.launcher_path, "/home/u/Apps/Kestrelbox.AppImage");
  EXPECT_TRUE(settings.extra_args.empty());
  ASSERT_TRUE(autostart_enable(settings));
  // The newlines on both sides make the search match the whole Exec line, not a part of a longer
  // one.
  EXPECT_NE(read_text(entry()).find("\nExec=/home/u/Apps/Kestrelbox.AppImage \n"),
            std::string::npos);

  ::setenv("APPIMAGE", "/home/u/\xff.AppImage", 1);
  // The byte 0xff cannot occur in UTF-8, so this APPIMAGE is rejected and the launcher falls back
  // to the executable itself, just as when the variable is unset.
  EXPECT_EQ(autostart_settings("Kestrelbox").launcher_path, running);
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(autostart_settings("Kestrelbox").launcher_path, running);
}

// Started from inside another AppImage program, this program inherits that one's APPIMAGE and
// APPDIR: the entry must start this program, not the other one.
TEST_F(AutostartTest, AnAppImageInheritedFromAnotherProgramIsNotTheLauncher) {
  const std::string running = fs::read_symlink("/proc/self/exe").string();
  const fs::path other_appdir = home_ / "tmp" / ".mount_Other";
  // The folder is real, so APPDIR is refused because the executable lies elsewhere and not because
  // the path fails to resolve.
  fs::create_directories(other_appdir / "usr" / "bin");
  ::setenv("APPIMAGE", "/home/u/Apps/Other.AppImage", 1);
  ::setenv("APPDIR", other_appdir.c_str(), 1);
  EXPECT_EQ(autostart_settings("Kestrelbox").launcher_path, running);
  ::unsetenv("APPDIR");
  // APPIMAGE alone is not enough: without APPDIR nothing ties it to this executable.
  EXPECT_EQ(autostart_settings("Kestrelbox").launcher_path, running);

  ASSERT_TRUE(autostart_enable(autostart_settings("Kestrelbox")));
  EXPECT_EQ(read_text(entry()).find("Other.AppImage"), std::string::npos) << read_text(entry());
}

// One rule decides whether this process runs from an AppImage, for the updater and start at
// login alike: APPIMAGE set, and the executable (links resolved) inside APPDIR (links resolved).
TEST(AppImageFile, OnlyWhenTheExecutableLiesInsideAppdir) {
  ScratchDir scratch("appimage-rule");
  ASSERT_FALSE(scratch.path().empty());
  const fs::path root = scratch.path();
  fs::create_directories(root / "app" / "usr" / "bin");
  // "apple" begins with "app", so a comparison of plain strings would wrongly take its program to
  // be inside "app".
  fs::create_directories(root / "apple" / "usr" / "bin");
  const fs::path inside = root / "app" / "usr" / "bin" / "kestrelbox-desktop";
  const fs::path in_apple = root / "apple" / "usr" / "bin" / "kestrelbox-desktop";
  std::ofstream(inside) << "program";
  std::ofstream(in_apple) << "program";
  fs::create_symlink(root / "app", root / "app-link");
  fs::create_symlink(inside, root / "exe-link");
  // Serves two cases: "app/sub/.." resolves to "app" and so contains the executable, while
  // "app/sub" itself is a sibling of "usr" and does not.
  fs::create_directories(root / "app" / "sub");

  const std::string appimage = "/home/u/Apps/Kestrelbox.AppImage";
  const std::string app = (root / "app").string();
  struct Case {
    const char* name;
    const char* appimage;
    std::string appdir;  // "-": unset
    std::string executable;
    bool is_appimage;
  };
  // Each row changes one thing about the accepted case, "executable inside APPDIR". Paths that do
  // not resolve count as no AppImage, and so does "/", although every absolute path lies below it.
  const Case cases[] = {
      {"APPIMAGE unset", nullptr, app, inside.string(), false},
      {"APPIMAGE empty", "", app, inside.string(), false},
      {"APPDIR unset", appimage.c_str(), "-", inside.string(), false},
      {"APPDIR empty", appimage.c_str(), "", inside.string(), false},
      {"executable inside APPDIR", appimage.c_str(), app, inside.string(), true},
      {"APPDIR with a trailing slash", appimage.c_str(), app + "/", inside.string(), true},
      {"APPDIR through a link", appimage.c_str(), (root / "app-link").string(), inside.string(),
       true},
      {"executable through a link", appimage.c_str(), app, (root / "exe-link").string(), true},
      {"APPDIR with a dot-dot", appimage.c_str(), (root / "app" / "sub" / "..").string(),
       inside.string(), true},
      {"executable outside APPDIR", appimage.c_str(), (root / "app" / "sub").string(),
       inside.string(), false},
      {"string prefix, not a folder prefix", appimage.c_str(), app, in_apple.string(), false},
      {"APPDIR that does not exist", appimage.c_str(), (root / "gone").string(), inside.string(),
       false},
      {"executable that does not exist", appimage.c_str(), app,
       (root / "app" / "usr" / "bin" / "gone").string(), false},
      {"APPDIR is the executable itself", appimage.c_str(), inside.string(), inside.string(),
       false},
      {"APPDIR is the root folder", appimage.c_str(), "/", inside.string(), false},
      {"no executable path", appimage.c_str(), app, "", false},
  };
  for (const Case& c : cases) {
    // A null pointer stands for an unset variable, as getenv() would return it, while "" is a
    // variable set to nothing.
    const std::optional<std::string> found =
        appimage_file(c.appimage, c.appdir == "-" ? nullptr : c.appdir.c_str(), c.executable);
    EXPECT_EQ(found.has_value(), c.is_appimage) << c.name;
    if (found) {
      // Links are resolved only to decide; the result is the text of APPIMAGE as it was given.
      EXPECT_EQ(*found, appimage) << c.name;
    }
  }
}

TEST(AppImageFile, ThisProcessReadsItsEnvironmentAndItsOwnExecutable) {
  SavedEnvironment environment{"APPIMAGE", "APPDIR"};
  const fs::path running = fs::read_symlink("/proc/self/exe");
  ::setenv("APPIMAGE", "/home/u/Apps/Kestrelbox.AppImage", 1);
  ::setenv("APPDIR", running.parent_path().c_str(), 1);
  EXPECT_EQ(running_appimage_file(), "/home/u/Apps/Kestrelbox.AppImage");
  ::setenv("APPDIR", (running.parent_path().string() + "-other").c_str(), 1);
  // With the executable in "/x/unit", this APPDIR is "/x/unit-other": it shares the beginning of
  // the name but does not contain the program.
  EXPECT_EQ(running_appimage_file(), std::nullopt);
  ::unsetenv("APPDIR");
  EXPECT_EQ(running_appimage_file(), std::nullopt);
}

TEST(ExecQuote, QuotesReservedCharactersAndEscapesForTheEntryFile) {
  // Pairs of a path and its form in the file. One backslash becomes four: quoting makes it two,
  // and the file's own escaping doubles each. Tab and newline take a single backslash, since they
  // are escaped for the file only. A percent sign is doubled but does not call for quotes by
  // itself, as the last two rows show.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/kestrelbox-desktop", "/usr/bin/kestrelbox-desktop"},
      {"/opt/Kestrel Box/kb", "\"/opt/Kestrel Box/kb\""},
      {"/opt/it's", "\"/opt/it's\""},
      {"/opt/a;b", "\"/opt/a;b\""},
      {"/opt/a~b#c", "\"/opt/a~b#c\""},
      // Inside quotes ", `, $ and \ take a backslash; every backslash is then doubled
      // because the file's string escapes are undone first.
      {"/opt/a$b", "\"/opt/a\\\\$b\""},
      {"/opt/q\"x", "\"/opt/q\\\\\"x\""},
      {"/opt/t`x", "\"/opt/t\\\\`x\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/tab\there", "\"/opt/tab\\there\""},
      {"/opt/new\nline", "\"/opt/new\\nline\""},
      {"/opt/100%/kb", "/opt/100%%/kb"},
      {"/opt/100% off/kb", "\"/opt/100%% off/kb\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(exec_quote(path), quoted) << path;
}

// A desktop-entry reader (GIO's, as desktop sessions use it) loads the entry and launches the
// program named by an awkward path. GIO looks the program up before it turns "%%" back into
// "%", so a path with "%" must still name a program it finds.
TEST_F(AutostartTest, EntryLaunchesAProgramWhosePathNeedsQuoting) {
  // The launch announces itself on the session bus when there is one; keep it off any.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  // The first name collects characters that need quotes or backslashes. The second holds "%u" and
  // "%f", which are field codes in an Exec line: unless each percent sign is doubled, they would
  // be expanded instead of kept as text.
  const std::string folders[] = {"my app's $HOME \"q\" back\\slash `x` (1) ~#*?",
                                 "100% sure %u %%f"};
  for (const std::string& folder_name : folders) {
    SCOPED_TRACE(folder_name);
    const fs::path folder = home_ / folder_name;
    fs::create_directory(folder);
    const fs::path program = folder / "kestrel;box";
    const fs::path marker = home_ / "started";
    // The marker of the previous round must go, or a program that never ran could appear to have
    // left one.
    fs::remove(marker);
    // The script records the path it was started by, without a newline so that it can be compared
    // exactly. The temporary stream closes at the end of the statement; a file still open for
    // writing could not be executed.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker.string() << "'\n";
    fs::permissions(program, static_cast<fs::perms>(0755));

    settings_.launcher_path = program.string();
    ASSERT_TRUE(autostart_enable(settings_));

    GKeyFile* key_file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(key_file, entry().c_str(), G_KEY_FILE_NONE, nullptr));
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(key_file);
    g_key_file_unref(key_file);
    ASSERT_NE(info, nullptr) << read_text(entry());

    GPid pid = 0;
    GError* error = nullptr;
    // Launching this way reports the child's pid through the callback, and
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for waitpid() below, which would otherwise have
    // nothing to wait for.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; },
        &pid, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    ASSERT_GT(pid, 0);
    int status = 0;
    // Waiting for the exit also makes sure that the marker is completely written before it is
    // read.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_text(marker), program.string());
  }
}

TEST_F(AutostartTest, FacilityAnswersThroughTheResponder) {
  const Facility facility = autostart_facility(settings_);
  EXPECT_EQ(facility.name, "autostart");
  // Calls a command and insists on exactly one answer, given before the command returns; a later
  // one would write to locals that are gone.
  auto call = [&](const std::string& command) {
    Answer answer;
    int calls = 0;
    facility.commands.at(command)(InvokeRequest{}, [&](Answer a) {
      answer = std::move(a);
      ++calls;
    });
    EXPECT_EQ(calls, 1) << command;
    return answer;
  };
  EXPECT_EQ(call("is_enabled").data, "false");
  // A command with nothing to report still succeeds with the JSON value null.
  EXPECT_EQ(call("enable").data, "null");
  EXPECT_EQ(call("is_enabled").data, "true");
  EXPECT_EQ(call("disable").data, "null");
  EXPECT_EQ(call("is_enabled").data, "false");

  fs::remove_all(home_ / ".config");
  const Answer failed = call("enable");
  EXPECT_EQ(failed.kind, Answer::Kind::Error);
  // The error travels as JSON too, so the text arrives as a quoted string.
  EXPECT_EQ(failed.data, "\"No such file or directory (os error 2)\"");
}

}  // namespace
}  // namespace kestrelbox
