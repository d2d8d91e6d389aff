#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "facilities/updater/install.h"
#include "facilities/updater/install_files.h"
#include "facilities/updater/install_processes.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_empty_dir(const fs::path& path) {
  return fs::is_directory(path) && fs::is_empty(path);
}

mode_t permissions_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

const std::string kPackage =
    std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4 ") + "`\n2.0\n";

// Stand-ins for pkexec, zenity, kdialog, sudo and dpkg: shell scripts first (and alone) on PATH
// that append "name args..." to one record file, in call order, then run a chosen body.
class FakePrograms {
 public:
  explicit FakePrograms(const fs::path& root) : bin_(root / "bin"), records_(root / "records") {
    fs::create_directories(bin_);
    fs::create_directories(records_);
    ::setenv("PATH", bin_.c_str(), 1);
  }

  // `body` runs after the call is recorded; REC in it stands for the record directory.
  void add(const std::string& name, std::string body) {
    for (std::size_t at; (at = body.find("REC")) != std::string::npos;) {
      body.replace(at, 3, records_.string());
    }
    const fs::path script = bin_ / name;
    write_text(script, "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"" + name + " $*\" >> '" +
                           records_.string() + "/calls'\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  std::vector<std::string> calls() const { return read_lines(records_ / "calls"); }
  const fs::path& records() const { return records_; }

 private:
  fs::path bin_;
  fs::path records_;
};

// sudo -S takes the password from its input; plain sudo is the last resort.
std::string fake_sudo(int with_password_status, int last_resort_status) {
  return "if [ \"$1\" = -S ]; then cat > REC/sudo-stdin; exit " +
         std::to_string(with_password_status) + "; fi\nexit " + std::to_string(last_resort_status);
}

// pkexec keeps a copy of the package it was given, so the bytes can be checked.
const std::string kPkexecCopies = "for last; do :; done\ncp \"$last\" REC/seen.deb\n";

class DebianInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    fs::create_directories(tmp_);
    fs::create_directories(cache_);
    fs::create_directories(app_dir_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  }

  // The recorded calls with the package path replaced by PKG; the path must be package.deb in a
  // temporary directory made under `location`.
  static std::vector<std::string> calls_with_package(const FakePrograms& programs,
                                                     const fs::path& location) {
    std::vector<std::string> calls = programs.calls();
    const std::regex package(
        std::regex_replace(location.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        "/kestrelbox-update-deb-[A-Za-z0-9]{6}/package\\.deb");
    for (std::string& call : calls) call = std::regex_replace(call, package, "PKG");
    return calls;
  }

  SavedEnvironment saved_{"PATH", "TMPDIR", "XDG_CACHE_HOME", "HOME"};
  ScratchDir scratch_{"deb-install"};
  fs::path tmp_ = scratch_.path() / "tmp";
  fs::path cache_ = scratch_.path() / "cache";
  fs::path app_dir_ = scratch_.path() / "app";
  std::string target_ = (app_dir_ / "kestrelbox-desktop").string();
  FakePrograms programs_{scratch_.path()};
};

TEST_F(DebianInstall, RejectsBytesThatAreNotAPackageBeforeRunningAnything) {
  programs_.add("pkexec", "exit 0");
  for (const std::string& bytes : {std::string(), std::string("!<arch>\ndebian-binar"),
                                   std::string("!<arch>\ncontrol.tar.gz"), std::string(50, 'x')}) {
    const Status status = install_debian_package(target_, bytes);
    EXPECT_EQ(status.error(), "invalid updater binary format") << bytes;
  }
  EXPECT_TRUE(programs_.calls().empty());
  EXPECT_TRUE(is_empty_dir(tmp_));
}

TEST_F(DebianInstall, TriesEachRouteInOrderUntilOneSucceeds) {
  const std::string pkexec_call = "pkexec dpkg -i PKG";
  const std::string zenity_call =
      "zenity --password --title=Authentication Required --text=Enter your password to install "
      "the update:";
  const std::string kdialog_call = "kdialog --password Enter your password to install the update:";
  const std::string sudo_password_call = "sudo -S dpkg -i PKG";
  const std::string sudo_call = "sudo dpkg -i PKG";
  struct Case {
    std::string name;
    std::map<std::string, std::string> programs;  // absent: not installed
    std::vector<std::string> calls;
    std::string error;                      // empty: success
    std::optional<std::string> sudo_input;  // what sudo -S read
  };
  const std::vector<Case> cases = {
      {"pkexec succeeds",
       {{"pkexec", kPkexecCopies + "exit 0"}, {"zenity", "exit 0"}, {"sudo", fake_sudo(0, 0)}},
       {pkexec_call},
       "",
       std::nullopt},
      {"pkexec cancelled, password from zenity, trimmed",
       {{"pkexec", kPkexecCopies + "exit 126"},
        {"zenity", "printf ' \\t hunter 2 \\n'"},
        {"kdialog", "printf other"},
        {"sudo", fake_sudo(0, 1)}},
       {pkexec_call, zenity_call, sudo_password_call},
       "",
       "hunter 2\n"},
      {"zenity cancelled, password from kdialog",
       {{"pkexec", kPkexecCopies + "exit 126"},
        {"zenity", "printf wrong; exit 1"},
        {"kdialog", "printf 'k-pass\\n'"},
        {"sudo", fake_sudo(0, 1)}},
       {pkexec_call, zenity_call, kdialog_call, sudo_password_call},
       "",
       "k-pass\n"},
      {"no dialog yields a password: last resort",
       {{"pkexec", kPkexecCopies + "exit 126"}, {"zenity", "exit 1"}, {"sudo", fake_sudo(0, 0)}},
       {pkexec_call, zenity_call, sudo_call},
       "",
       std::nullopt},
      {"password refused: last resort",
       {{"pkexec", kPkexecCopies + "exit 126"}, {"zenity", "echo pw"}, {"sudo", fake_sudo(1, 0)}},
       {pkexec_call, zenity_call, sudo_password_call, sudo_call},
       "",
       "pw\n"},
      {"last resort fails",
       {{"pkexec", kPkexecCopies + "exit 1"},
        {"zenity", "exit 1"},
        {"kdialog", "exit 1"},
        {"sudo", fake_sudo(0, 1)}},
       {pkexec_call, zenity_call, kdialog_call, sudo_call},
       "Failed to install .deb package",
       std::nullopt},
      {"killed by a signal is no success",
       {{"pkexec", kPkexecCopies + "kill -9 $$"}, {"zenity", "exit 1"}, {"sudo", "kill -9 $$"}},
       {pkexec_call, zenity_call, sudo_call},
       "Failed to install .deb package",
       std::nullopt},
      {"no pkexec on the system",
       {{"zenity", "exit 1"}, {"sudo", fake_sudo(1, 0)}},
       {zenity_call, sudo_call},
       "",
       std::nullopt},
      {"sudo cannot start with a password: no last resort",
       {{"pkexec", kPkexecCopies + "exit 126"}, {"zenity", "echo pw"}},
       {pkexec_call, zenity_call},
       "No such file or directory (os error 2)",
       std::nullopt},
      {"sudo cannot start as last resort",
       {{"pkexec", kPkexecCopies + "exit 126"}, {"zenity", "exit 1"}},
       {pkexec_call, zenity_call},
       "No such file or directory (os error 2)",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("deb-route");
    FakePrograms programs(scratch.path());
    for (const auto& [name, body] : c.programs) programs.add(name, body);

    const Status status = install_debian_package(target_, kPackage);

    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(calls_with_package(programs, tmp_), c.calls);
    if (c.programs.contains("pkexec")) {
      EXPECT_EQ(read_text(programs.records() / "seen.deb"), kPackage);
    }
    if (c.sudo_input) {
      EXPECT_EQ(read_text(programs.records() / "sudo-stdin"), *c.sudo_input);
    }
    EXPECT_TRUE(is_empty_dir(tmp_)) << "temporary directory left behind";
  }
}

TEST_F(DebianInstall, SudoThatWritesMuchBeforeReadingItsPasswordNeverStalls) {
  programs_.add("pkexec", "exit 126");
  programs_.add("zenity", "echo secret");
  // A child blocked on a full pipe is killed after 10 s and leaves a mark.
  programs_.add("sudo",
                "if [ \"$1\" = -S ]; then\n"
                "  timeout 10 head -c 1048576 /dev/zero || echo stdout >> REC/stalled\n"
                "  timeout 10 sh -c 'head -c 1048576 /dev/zero >&2' || echo stderr >> REC/stalled\n"
                "  cat > REC/sudo-stdin; exit 0\n"
                "fi\nexit 1");

  EXPECT_TRUE(install_debian_package(target_, kPackage).ok());
  EXPECT_FALSE(fs::exists(programs_.records() / "stalled"))
      << read_text(programs_.records() / "stalled");
  EXPECT_EQ(read_text(programs_.records() / "sudo-stdin"), "secret\n");
}

TEST(ProgramInput, ChildThatClosesItsInputGivesAnErrorInsteadOfEndingTheProgram) {
  // More than a pipe holds, so the write is still going when the child has gone.
  const auto result =
      run_with_input({"/bin/sh", "-c", "exec 0<&-; exit 0"}, std::string(1 << 20, 'p'));
  EXPECT_EQ(result.ok() ? "" : result.error(), "Broken pipe (os error 32)");

  const auto read_all = run_with_input({"/bin/sh", "-c", "cat > /dev/null; exit 3"}, "pw\n");
  ASSERT_TRUE(read_all.ok()) << read_all.error();
  EXPECT_FALSE(*read_all);
}

TEST_F(DebianInstall, PackageGoesToTheFirstLocationThatTakesIt) {
  const fs::path not_a_dir = scratch_.path() / "plain-file";
  write_text(not_a_dir, "x");
  const fs::path home = scratch_.path() / "home";
  fs::create_directories(home / ".cache");
  struct Case {
    std::string name;
    fs::path tmpdir;
    std::string cache_home;
    std::string target;
    fs::path expected_location;  // empty: no location worked
  };
  const std::vector<Case> cases = {
      {"TMPDIR first", tmp_, cache_.string(), target_, tmp_},
      {"TMPDIR is a file", not_a_dir, cache_.string(), target_, cache_},
      {"TMPDIR missing, relative XDG_CACHE_HOME means HOME/.cache", scratch_.path() / "none",
       "relative/cache", target_, home / ".cache"},
      {"cache missing too: the target's directory", not_a_dir, (scratch_.path() / "none").string(),
       target_, app_dir_},
      {"nowhere", not_a_dir, (scratch_.path() / "none").string(),
       (scratch_.path() / "gone" / "kestrelbox-desktop").string(), ""},
  };
  ::setenv("HOME", home.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch("deb-location");
    FakePrograms programs(scratch.path());
    programs.add("pkexec", kPkexecCopies + "exit 0");
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", c.cache_home.c_str(), 1);

    const Status status = install_debian_package(c.target, kPackage);

    if (c.expected_location.empty()) {
      EXPECT_EQ(status.error(), "failed to create temporary directory");
      EXPECT_TRUE(programs.calls().empty());
      continue;
    }
    EXPECT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(calls_with_package(programs, c.expected_location),
              std::vector<std::string>{"pkexec dpkg -i PKG"});
    EXPECT_EQ(read_text(programs.records() / "seen.deb"), kPackage);
    for (const auto& entry : fs::directory_iterator(c.expected_location)) {
      EXPECT_EQ(entry.path().filename().string().find("kestrelbox-update-deb-"), std::string::npos)
          << "left behind: " << entry.path();
    }
  }
}

TEST(InstallKind, DebianPackageOnlyWhenEveryTestHolds) {
  SavedEnvironment saved{"PATH"};
  ScratchDir scratch("install-kind");
  ASSERT_FALSE(scratch.path().empty());
  const fs::path prefix = scratch.path() / "usr";
  fs::create_directories(prefix / "bin");
  fs::create_directories(scratch.path() / "dpkg");
  fs::create_directories(scratch.path() / "apt");
  const PackageSystem present{prefix.string(), (scratch.path() / "dpkg").string(),
                              (scratch.path() / "apt").string()};
  const std::string missing = (scratch.path() / "missing").string();
  const std::string inside = (prefix / "bin" / "kestrelbox-desktop").string();
  const std::string outside = (scratch.path() / "opt" / "kestrelbox-desktop").string();
  struct Case {
    std::string name;
    std::string target;
    PackageSystem system;
    std::optional<int> dpkg_status;  // absent: dpkg not installed
    InstallKind kind;
    bool dpkg_asked;
  };
  const std::vector<Case> cases = {
      {"owned by a package", inside, present, 0, InstallKind::DebianPackage, true},
      {"not owned by a package", inside, present, 1, InstallKind::AppImage, true},
      {"no dpkg program", inside, present, std::nullopt, InstallKind::AppImage, false},
      {"no dpkg database",
       inside,
       {present.installed_prefix, missing, present.apt_config},
       0,
       InstallKind::AppImage,
       true},
      {"no apt configuration",
       inside,
       {present.installed_prefix, present.dpkg_database, missing},
       0,
       InstallKind::AppImage,
       true},
      {"outside the prefix", outside, present, 0, InstallKind::AppImage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir run("install-kind-run");
    FakePrograms programs(run.path());
    if (c.dpkg_status)
      programs.add("dpkg", "echo 'pkg: path'; exit " + std::to_string(*c.dpkg_status));

    EXPECT_EQ(choose_install_kind(c.target, c.system), c.kind);
    const std::vector<std::string> asked =
        c.dpkg_asked ? std::vector<std::string>{"dpkg -S " + c.target} : std::vector<std::string>{};
    EXPECT_EQ(programs.calls(), asked);
  }
}

// --- AppImage ---

struct TarEntry {
  std::string path;
  mode_t type;
  int permissions;
  std::string data;
};

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::size_t capacity = 1 << 20;
  for (const TarEntry& entry : entries) capacity += 2 * entry.data.size();
  std::string buffer(capacity, '\0');
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const TarEntry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_filetype(entry, item.type);
    archive_entry_set_perm(entry, item.permissions);
    archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
    archive_write_header(writer, entry);
    if (!item.data.empty()) archive_write_data(writer, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  buffer.resize(used);
  return buffer;
}

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

class AppImageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    fs::create_directories(tmp_);
    fs::create_directories(cache_);
    fs::create_directories(target_.parent_path());
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    write_text(target_, "old version");
    ::chmod(target_.c_str(), 0751);
  }

  void expect_old_version_in_place() {
    EXPECT_EQ(read_text(target_), "old version");
    EXPECT_EQ(permissions_of(target_), 0751u);
  }

  void expect_no_temp_dirs_left() {
    EXPECT_TRUE(is_empty_dir(tmp_));
    EXPECT_TRUE(is_empty_dir(cache_));
    EXPECT_EQ(std::distance(fs::directory_iterator(target_.parent_path()), {}), 1);
  }

  SavedEnvironment saved_{"TMPDIR", "XDG_CACHE_HOME"};
  ScratchDir scratch_{"appimage-install"};
  fs::path tmp_ = scratch_.path() / "tmp";
  fs::path cache_ = scratch_.path() / "cache";
  fs::path target_ = scratch_.path() / "apps" / "Kestrelbox.AppImage";
};

TEST_F(AppImageInstall, PlainBytesReplaceTheTargetKeepingItsMode) {
  const Status status = install_appimage(target_.string(), "new version");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_text(target_), "new version");
  EXPECT_EQ(permissions_of(target_), 0751u);
  expect_no_temp_dirs_left();
}

TEST_F(AppImageInstall, ArchiveGivesItsFirstAppImageFileWithTheEntryMode) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string error;  // empty: success with "new version" and 0755
  };
  const std::vector<Case> cases = {
      {"directory, then the program",
       {{"bundle/", AE_IFDIR, 0755, ""},
        {"bundle/README.appimage", AE_IFREG, 0644, "not this, the case differs"},
        {"bundle/app.AppImage", AE_IFREG, 0755, "new version"},
        {"bundle/later.AppImage", AE_IFREG, 0700, "not this, it comes later"}},
       ""},
      {"no AppImage inside",
       {{"bundle/", AE_IFDIR, 0755, ""}, {"bundle/app", AE_IFREG, 0755, "new version"}},
       "binary for the current target not found in the archive"},
      {"a directory of that name is not the program",
       {{"app.AppImage/", AE_IFDIR, 0755, ""}, {".AppImage", AE_IFREG, 0755, "hidden file"}},
       "binary for the current target not found in the archive"},
      {"gzip signature but no archive",
       {},
       "binary for the current target not found in the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string bytes =
        c.entries.empty() ? std::string("\x1f\x8b\x08 broken", 10) : make_tar_gz(c.entries);

    const Status status = install_appimage(target_.string(), bytes);

    EXPECT_EQ(status.error(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(read_text(target_), "new version");
      EXPECT_EQ(permissions_of(target_), 0755u);
    } else {
      expect_old_version_in_place();
    }
    expect_no_temp_dirs_left();
  }
}

TEST_F(AppImageInstall, FailedUnpackRestoresTheOldVersion) {
  const std::string archive =
      make_tar_gz({{"app.AppImage", AE_IFREG, 0755, random_bytes(256 * 1024)}});
  const Status status = install_appimage(target_.string(), archive.substr(0, archive.size() / 2));
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.error(), "binary for the current target not found in the archive");
  expect_old_version_in_place();
  expect_no_temp_dirs_left();
}

TEST_F(AppImageInstall, FailedWriteRestoresTheOldVersion) {
  // A file size limit makes the write fail part way, as a full disk would.
  struct rlimit saved_limit {};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  const auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved_limit;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const Status status = install_appimage(target_.string(), std::string(64 * 1024, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::signal(SIGXFSZ, saved_handler);

  EXPECT_EQ(status.error(), "File too large (os error 27)");
  expect_old_version_in_place();
  expect_no_temp_dirs_left();
}

// /dev/shm is a tmpfs on most machines; the tests that need a second filesystem use it.
std::optional<fs::path> second_filesystem_dir(const fs::path& beside) {
  struct stat here {
  }, there{};
  if (::stat(beside.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return std::nullopt;
  if (here.st_dev == there.st_dev) return std::nullopt;
  char pattern[] = "/dev/shm/kb-appimage-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

TEST_F(AppImageInstall, TemporaryDirectoryOnAnotherFilesystemIsPassedOver) {
  const auto other = second_filesystem_dir(scratch_.path());
  if (!other)
    GTEST_SKIP() << "no second filesystem: /dev/shm is missing or on the same device as /tmp";
  ::setenv("TMPDIR", other->c_str(), 1);

  const Status status = install_appimage(target_.string(), "new version");
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_text(target_), "new version");
  EXPECT_TRUE(is_empty_dir(*other)) << "temporary directory on the other filesystem left behind";

  // The cache directory comes next; making a directory there fails, which ends the attempt.
  ::setenv("XDG_CACHE_HOME", (scratch_.path() / "no-cache").c_str(), 1);
  EXPECT_EQ(install_appimage(target_.string(), "newer").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(read_text(target_), "new version");
  EXPECT_TRUE(is_empty_dir(*other));
  fs::remove_all(*other);
}

TEST_F(AppImageInstall, NoLocationOnTheTargetsFilesystem) {
  const auto other = second_filesystem_dir(scratch_.path());
  if (!other)
    GTEST_SKIP() << "no second filesystem: /dev/shm is missing or on the same device as /tmp";
  // The target is a link to a file on the other filesystem, so even its own directory is on
  // the wrong one.
  const fs::path real = *other / "Kestrelbox.AppImage";
  write_text(real, "linked version");
  const fs::path link = scratch_.path() / "apps" / "linked.AppImage";
  fs::create_symlink(real, link);

  EXPECT_EQ(install_appimage(link.string(), "new version").error(),
            "temp directory is not on the same mount point as the AppImage");
  EXPECT_EQ(read_text(real), "linked version");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(is_empty_dir(tmp_));
  EXPECT_TRUE(is_empty_dir(cache_));
  EXPECT_EQ(std::distance(fs::directory_iterator(link.parent_path()), {}), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(*other), {}), 1);
  fs::remove_all(*other);
}

TEST_F(AppImageInstall, MissingTargetIsAnOsError) {
  EXPECT_EQ(install_appimage((scratch_.path() / "apps" / "absent").string(), "x").error(),
            "No such file or directory (os error 2)");
  expect_no_temp_dirs_left();
}

TEST(RestoreBackup, FailedRestoreKeepsTheBackupAndSaysWhereItIs) {
  ScratchDir scratch("restore");
  ASSERT_FALSE(scratch.path().empty());
  const fs::path temp_dir = scratch.path() / "kestrelbox-update-appimage-abc123";
  fs::create_directories(temp_dir);
  const fs::path backup = temp_dir / "current_app.AppImage";
  write_text(backup, "old version");
  // A directory with content where the target was: the rename back cannot replace it.
  const fs::path target = scratch.path() / "Kestrelbox.AppImage";
  fs::create_directories(target / "inside");

  const Error error =
      restore_backup(backup.string(), target.string(), temp_dir.string(), Error{"first failure"});

  EXPECT_EQ(error.text.find("Is a directory (os error 21)"), 0u) << error.text;
  EXPECT_NE(error.text.find(backup.string()), std::string::npos) << error.text;
  EXPECT_EQ(read_text(backup), "old version");
}

}  // namespace
}  // namespace kestrelbox
