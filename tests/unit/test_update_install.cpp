#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "facilities/updater/install.h"
#include "facilities/updater/install_files.h"
#include "facilities/updater/install_processes.h"
#include "facilities/updater/install_secret.h"
#include "tests/unit/file_size_limit.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives empty text and no error. The wait for the dialog's process id
// and the walk through /proc both depend on that.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the contents of an existing file but leaves its mode. The stream is a temporary, so the
// file is closed and written out at the end of the statement.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file gives an empty list, so a record file that was never made reads as "nothing ran".
std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The directory test has to come first: fs::is_empty throws for a missing path and would answer
// true for a regular file without contents.
bool is_empty_dir(const fs::path& path) {
  return fs::is_directory(path) && fs::is_empty(path);
}

// An update file holding `bytes`, as a download leaves it.
UpdateFile update_file(std::string_view bytes) {
  // The file goes to /tmp and not to the TMPDIR of the test, so a check that TMPDIR is empty sees
  // just what the installer left there.
  Result<UpdateFile> file = UpdateFile::create({"/tmp"});
  EXPECT_TRUE(file.ok()) << file.error();
  EXPECT_TRUE(file->append(bytes).ok());
  return std::move(*file);
}

// Follows links, so for a linked program it reports the mode of the file behind the link. A
// missing file gives 0.
mode_t permissions_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

const std::string kPackage =
    std::string("!<arch>\ndebian-binary   1700000000  0     0     100644  4 ") + "`\n2.0\n";

constexpr const char* kSystemPrograms[] = {"pkexec", "zenity", "kdialog", "sudo", "dpkg"};

// Stand-ins for pkexec, zenity, kdialog, sudo and dpkg: shell scripts in a folder of their own,
// handed to the installer as its system-program folder, that append "name args..." to one record
// file, in call order, then run a chosen body. PATH holds decoys of the same names that mark
// "planted" when run: the installer must never look the programs up there.
class FakePrograms {
 public:
  // bin_ starts out empty, so a program counts as not installed until add() or add_broken() puts
  // it there. PATH gets the decoys straight away, for each of the five names.
  explicit FakePrograms(const fs::path& root)
      : bin_(root / "bin"), decoys_(root / "on-path"), records_(root / "records") {
    fs::create_directories(bin_);
    fs::create_directories(decoys_);
    fs::create_directories(records_);
    for (const char* name : kSystemPrograms) {
      write_script(decoys_ / name, "printf '%s\\n' \"" + std::string(name) + " $*\" >> '" +
                                       records_.string() + "/planted'\nexit 0");
    }
    ::setenv("PATH", decoys_.c_str(), 1);
  }

  // `body` runs after the call is recorded; REC in it stands for the record directory.
  void add(const std::string& name, std::string body) {
    // The search starts from the front again after each replacement, so the path of the record
    // directory must not contain the letters REC itself.
    for (std::size_t at; (at = body.find("REC")) != std::string::npos;) {
      body.replace(at, 3, records_.string());
    }
    // The call is written down before the body runs, so a body that exits or kills itself still
    // leaves its record.
    write_script(bin_ / name, "printf '%s\\n' \"" + name + " $*\" >> '" + records_.string() +
                                  "/calls'\n" + body);
  }

  // An executable file that cannot be started: its interpreter does not exist.
  void add_broken(const std::string& name) {
    // The file is there and executable, so it passes for an installed program, but starting it
    // fails with "No such file or directory". It leaves no record, as none of its lines run.
    write_text(bin_ / name, "#!/nonexistent/interpreter\n");
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }

  std::vector<std::string> calls() const { return read_lines(records_ / "calls"); }
  std::vector<std::string> planted_runs() const { return read_lines(records_ / "planted"); }
  const fs::path& records() const { return records_; }
  const fs::path& bin() const { return bin_; }
  // Sets the program folder alone; the other members keep their defaults.
  PackageSystem system() const { return {.programs_dir = bin_.string()}; }

 private:
  // Each script sets a PATH of its own, because the inherited one holds nothing but the decoys,
  // and tools such as cat, cp and head would not be found.
  static void write_script(const fs::path& script, const std::string& body) {
    write_text(script, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  fs::path bin_;
  fs::path decoys_;
  fs::path records_;
};

// The process `group` and the processes of its group that still run (a zombie waiting for its
// parent runs no more).
int live_processes_in_group(pid_t group) {
  int live = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_text(entry.path() / "stat");
    // The program name stands in brackets and may contain blanks and brackets itself, so the
    // fields are counted from the last one: "42 (a) b) S 1 42" leaves "S 1 42", that is state,
    // parent and group.
    const std::size_t name_end = stat.rfind(')');
    // Entries of /proc that are not processes give no such text and are passed over, as is a
    // process that ended during the walk.
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 2));
    char state = 0;
    pid_t parent = 0, process_group = 0;
    fields >> state >> parent >> process_group;
    const bool member = process_group == group || entry.path().filename() == std::to_string(group);
    if (member && state != 'Z' && state != 'X') ++live;
  }
  return live;
}

// sudo -S takes the password from its input; plain sudo is the last resort.
std::string fake_sudo(int with_password_status, int last_resort_status) {
  // With -S the whole input is stored before the script exits. fake_sudo(1, 0) refuses the
  // password but lets the plain call succeed; fake_sudo(0, 1) does the reverse, so success then
  // proves that the password route was used.
  return "if [ \"$1\" = -S ]; then cat > REC/sudo-stdin; exit " +
         std::to_string(with_password_status) + "; fi\nexit " + std::to_string(last_resort_status);
}

// pkexec keeps a copy of the package it was given, so the bytes can be checked.
const std::string kPkexecCopies = "for last; do :; done\ncp \"$last\" REC/seen.deb\n";

// Gives each package test three separate places where the package may be put: tmp_, cache_ and the
// target's folder, so a test can tell which one was taken. The target is a path only; no program
// is created there.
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

  // The recorded calls with the package path replaced by PKG and the stand-ins' folder by BIN;
  // the package must be package.deb in a temporary directory made under `location`.
  static std::vector<std::string> calls_with_package(const FakePrograms& programs,
                                                     const fs::path& location) {
    std::vector<std::string> calls = programs.calls();
    // Puts a backslash before each character that has a meaning in a regular expression, so that
    // "a.b" becomes "a\.b" and a scratch path matches nothing but itself.
    const auto literal = [](const std::string& text) {
      return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    // A package path of any other form stays in the call as it is, and the comparison with the
    // expected calls then fails.
    const std::regex package(literal(location.string()) +
                             "/kestrelbox-update-deb-[A-Za-z0-9]{6}/package\\.deb");
    const std::regex bin(literal(programs.bin().string()) + "/");
    for (std::string& call : calls) {
      call = std::regex_replace(call, package, "PKG");
      call = std::regex_replace(call, bin, "BIN/");
    }
    return calls;
  }

  // The order matters: members are built from top to bottom and destroyed in reverse. saved_
  // stands ahead of programs_, whose constructor overwrites PATH, and scratch_ ahead of the paths
  // made from it.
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
  programs_.add("dpkg", "exit 0");
  // What follows the 16 characters of the name in a member header, and the contents. The last
  // three rows are complete but for the name: an extra letter, a letter behind the closing slash,
  // and a blank in front. Two rows above them are cut off within the name or right behind it.
  const std::string member_header = "1700000000  0     0     100644  4 `\n2.0\n";
  for (const std::string& bytes :
       {std::string(), std::string("!<arch>\ndebian-binar"), std::string("!<arch>\ndebian-binary"),
        std::string("!<arch>\ncontrol.tar.gz"), std::string(50, 'x'),
        "!<arch>\ndebian-binaryX  " + member_header, "!<arch>\ndebian-binary/ x" + member_header,
        "!<arch>\n debian-binary  " + member_header}) {
    const Status status = install_debian_package(target_, update_file(bytes), programs_.system());
    EXPECT_EQ(status.error(), "invalid updater binary format") << bytes;
  }
  // pkexec and dpkg are both there, so the empty list means that the bytes were refused first and
  // not that a program was lacking.
  EXPECT_TRUE(programs_.calls().empty());
  EXPECT_TRUE(is_empty_dir(tmp_));
}

TEST_F(DebianInstall, APackageIsAnArArchiveWhoseFirstMemberIsDebianBinary) {
  programs_.add("pkexec", kPkexecCopies + "exit 0");
  programs_.add("dpkg", "exit 0");
  // dpkg-deb pads the member name with blanks; GNU ar ends it with a slash first.
  const std::string gnu_ar = "!<arch>\ndebian-binary/  1700000000  0     0     100644  4 `\n2.0\n";
  for (const std::string& bytes : {kPackage, gnu_ar}) {
    const Status status = install_debian_package(target_, update_file(bytes), programs_.system());
    EXPECT_TRUE(status.ok()) << status.error();
    // pkexec's copy shows that the package reaches the package manager with its bytes unchanged.
    EXPECT_EQ(read_text(programs_.records() / "seen.deb"), bytes);
  }
}

TEST_F(DebianInstall, TriesEachRouteInOrderUntilOneSucceeds) {
  const std::string pkexec_call = "pkexec BIN/dpkg -i PKG";
  const std::string zenity_call =
      "zenity --password --title=Authentication Required --text=Enter your password to install "
      "the update:";
  const std::string kdialog_call = "kdialog --password Enter your password to install the update:";
  const std::string sudo_password_call = "sudo -S BIN/dpkg -i PKG";
  const std::string sudo_call = "sudo BIN/dpkg -i PKG";
  const std::string broken = "cannot start";  // a body that stands for a program that cannot
  // One way through the routes. The order is pkexec, then a password from zenity or else kdialog
  // for sudo -S, then plain sudo; each row says which programs exist and where the chain ends.
  struct Case {
    std::string name;
    std::map<std::string, std::string> programs;  // absent: not installed
    std::vector<std::string> calls;
    std::string error;                      // empty: success; BIN stands for the folder
    std::optional<std::string> sudo_input;  // what sudo -S read
  };
  // The dialogs' printf takes octal escapes. In the byte-for-byte row \302\240 and \342\200\203
  // are a no-break space and an em space, trimmed at the ends; \377 is not valid UTF-8 and becomes
  // the three bytes EF BF BD. In the row about a dialog that says too much, 100000 bytes exceed
  // what is taken as a password, so kdialog is asked next.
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
      {"password byte for byte: inner blanks kept, bad bytes replaced, Unicode space trimmed",
       {{"pkexec", kPkexecCopies + "exit 126"},
        {"zenity", "printf '\\302\\240p\\303\\244ss  w\\377rd\\342\\200\\203\\n'"},
        {"sudo", fake_sudo(0, 1)}},
       {pkexec_call, zenity_call, sudo_password_call},
       "",
       "p\xc3\xa4ss  w\xef\xbf\xbdrd\n"},
      {"zenity cancelled, password from kdialog",
       {{"pkexec", kPkexecCopies + "exit 126"},
        {"zenity", "printf wrong; exit 1"},
        {"kdialog", "printf 'k-pass\\n'"},
        {"sudo", fake_sudo(0, 1)}},
       {pkexec_call, zenity_call, kdialog_call, sudo_password_call},
       "",
       "k-pass\n"},
      {"a dialog that says more than any password gives none",
       {{"pkexec", kPkexecCopies + "exit 126"},
        {"zenity", "head -c 100000 /dev/zero | tr '\\0' p"},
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
      {"no dialog program: last resort",
       {{"pkexec", kPkexecCopies + "exit 126"}, {"sudo", fake_sudo(0, 0)}},
       {pkexec_call, sudo_call},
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
      {"no sudo on the system: no password is asked for",
       {{"pkexec", kPkexecCopies + "exit 126"}, {"zenity", "echo pw"}},
       {pkexec_call},
       "Failed to install .deb package: BIN/sudo not found",
       std::nullopt},
      {"neither pkexec nor sudo: nothing runs",
       {{"zenity", "echo pw"}},
       {},
       "Failed to install .deb package: BIN/sudo not found",
       std::nullopt},
      {"no dpkg: nothing runs",
       {{"pkexec", kPkexecCopies + "exit 0"}, {"sudo", fake_sudo(0, 0)}, {"dpkg", ""}},
       {},
       "Failed to install .deb package: BIN/dpkg not found",
       std::nullopt},
      {"sudo cannot start with a password: no last resort",
       {{"pkexec", kPkexecCopies + "exit 126"}, {"zenity", "echo pw"}, {"sudo", broken}},
       {pkexec_call, zenity_call},
       "No such file or directory (os error 2)",
       std::nullopt},
      {"sudo cannot start as last resort",
       {{"pkexec", kPkexecCopies + "exit 126"}, {"zenity", "exit 1"}, {"sudo", broken}},
       {pkexec_call, zenity_call},
       "No such file or directory (os error 2)",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that the records of one route cannot count for the next.
    ScratchDir scratch("deb-route");
    FakePrograms programs(scratch.path());
    // dpkg is there unless a case names it; "" then means missing.
    if (!c.programs.contains("dpkg")) programs.add("dpkg", "exit 0");
    for (const auto& [name, body] : c.programs) {
      if (body == broken) {
        programs.add_broken(name);
      } else if (!(name == "dpkg" && body.empty())) {
        programs.add(name, body);
      }
    }

    const Status status = install_debian_package(target_, update_file(kPackage), programs.system());

    // The errors name the program folder, which differs from row to row, so it is cut down to BIN
    // before the comparison.
    EXPECT_EQ(std::regex_replace(status.ok() ? "" : status.error(),
                                 std::regex(programs.bin().string()), "BIN"),
              c.error);
    EXPECT_EQ(calls_with_package(programs, tmp_), c.calls);
    // Where dpkg or sudo is missing, the installer may stop before pkexec; without calls there is
    // no copy to compare.
    if (c.programs.contains("pkexec") && !c.calls.empty()) {
      EXPECT_EQ(read_text(programs.records() / "seen.deb"), kPackage);
    }
    // Set just for the rows in which sudo -S runs; in the others the input file does not exist.
    if (c.sudo_input) {
      EXPECT_EQ(read_text(programs.records() / "sudo-stdin"), *c.sudo_input);
    }
    EXPECT_EQ(programs.planted_runs(), std::vector<std::string>{});
    EXPECT_TRUE(is_empty_dir(tmp_)) << "temporary directory left behind";
  }
}

TEST_F(DebianInstall, ProgramsPlantedOnPathAreNeverRun) {
  // Every route runs, each stand-in failing, so that pkexec, zenity, kdialog and sudo all run.
  programs_.add("pkexec", "exit 126");
  programs_.add("zenity", "exit 1");
  programs_.add("kdialog", "echo secret");
  programs_.add("sudo", fake_sudo(1, 1));
  programs_.add("dpkg", "exit 0");

  EXPECT_EQ(install_debian_package(target_, update_file(kPackage), programs_.system()).error(),
            "Failed to install .deb package");
  // pkexec, zenity, kdialog, sudo -S and plain sudo, each once.
  EXPECT_EQ(programs_.calls().size(), 5u);
  EXPECT_EQ(programs_.planted_runs(), std::vector<std::string>{});

  // The default folder is the system's own.
  EXPECT_EQ(PackageSystem{}.programs_dir, "/usr/bin");
}

TEST_F(DebianInstall, SudoThatWritesMuchBeforeReadingItsPasswordNeverStalls) {
  programs_.add("pkexec", "exit 126");
  programs_.add("zenity", "echo secret");
  programs_.add("dpkg", "exit 0");
  // A child blocked on a full pipe is killed after 10 s and leaves a mark.
  programs_.add("sudo",
                "if [ \"$1\" = -S ]; then\n"
                "  timeout 10 head -c 1048576 /dev/zero || echo stdout >> REC/stalled\n"
                "  timeout 10 sh -c 'head -c 1048576 /dev/zero >&2' || echo stderr >> REC/stalled\n"
                "  cat > REC/sudo-stdin; exit 0\n"
                "fi\nexit 1");

  EXPECT_TRUE(install_debian_package(target_, update_file(kPackage), programs_.system()).ok());
  // 1 MiB is more than a pipe holds by default, so a sudo whose output nobody takes would block
  // before it reads the password. No mark means that neither output held it up.
  EXPECT_FALSE(fs::exists(programs_.records() / "stalled"))
      << read_text(programs_.records() / "stalled");
  EXPECT_EQ(read_text(programs_.records() / "sudo-stdin"), "secret\n");
}

// A quit while the password dialog is open: the dialog (and what it started) ends, no other
// route runs, and the package's folder goes with the installation.
TEST_F(DebianInstall, QuittingEndsThePasswordDialogAndTriesNoOtherRoute) {
  programs_.add("pkexec", "exit 126");
  // The dialog's shell waits on a child of its own that also holds the output pipe.
  programs_.add("zenity", "echo $$ > REC/dialog-pid\nsleep 600\necho pw");
  programs_.add("kdialog", "echo pw");
  programs_.add("sudo", fake_sudo(0, 0));
  programs_.add("dpkg", "exit 0");
  QuitWatch quit;
  // Written by the installer thread and read here after join() alone, so it needs no lock.
  std::optional<Status> status;
  std::thread installer([&] {
    status = install_debian_package(target_, update_file(kPackage), programs_.system(), &quit);
  });
  const fs::path dialog_pid = programs_.records() / "dialog-pid";
  // Waits up to 600 times 50 ms, 30 seconds, for the script to write down its process id; the file
  // reads as empty until then.
  for (int tries = 0; tries < 600 && read_text(dialog_pid).empty(); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string recorded = read_text(dialog_pid);
  // The thread has to be ended and joined before FAIL leaves the test, since destroying a thread
  // that was not joined ends the whole program.
  if (recorded.empty()) {
    quit.quit();
    installer.join();
    FAIL() << "the password dialog never ran";
  }
  // The id of the dialog's shell also serves as the number of its process group, which is how the
  // sleep it started is found further down.
  const pid_t dialog = std::stoi(recorded);
  EXPECT_FALSE(is_empty_dir(tmp_)) << "the package waits in its folder while the dialog is open";

  quit.quit();
  installer.join();

  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->error(), "the update was not installed: the program is quitting");
  // kdialog and sudo would both have succeeded here. That they are absent shows that a quit is not
  // treated like a cancelled dialog, after which the next route would be tried.
  EXPECT_EQ(calls_with_package(programs_, tmp_),
            (std::vector<std::string>{"pkexec BIN/dpkg -i PKG",
                                      "zenity --password --title=Authentication Required "
                                      "--text=Enter your password to install the update:"}));
  EXPECT_TRUE(is_empty_dir(tmp_)) << "the package's folder was left behind";
  // Counts the shell and its sleep. Ending the shell alone would leave the sleep running for up to
  // ten minutes.
  EXPECT_EQ(live_processes_in_group(dialog), 0) << "the dialog or what it started outlived it";
}

TEST(ProgramInput, ChildThatClosesItsInputGivesAnErrorInsteadOfEndingTheProgram) {
  // More than a pipe holds, so the write is still going when the child has gone.
  const auto result =
      run_with_input({"/bin/sh", "-c", "exec 0<&-; exit 0"}, std::string(1 << 20, 'p'));
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process; here it
  // has to come back as an ordinary error.
  EXPECT_EQ(result.ok() ? "" : result.error(), "Broken pipe (os error 32)");

  // Tells the outcomes apart: an error when the input could not be delivered, otherwise a value
  // that says whether the program succeeded. Status 3 is a result, but not success.
  const auto read_all = run_with_input({"/bin/sh", "-c", "cat > /dev/null; exit 3"}, "pw\n");
  ASSERT_TRUE(read_all.ok()) << read_all.error();
  EXPECT_FALSE(*read_all);
}

// --- the password's buffers ---

bool all_zero(std::string_view bytes) {
  // An empty view counts as zeroed too.
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// Closes what is still open when it goes out of scope, so a failed check leaks no descriptor.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  // The write end must be closed, or the reader would wait for more instead of seeing the end.
  // Nobody reads during the write, so the bytes have to fit into the pipe.
  void write_and_close(const std::string& bytes) {
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    // Keeps the destructor from closing the number a second time, when it may already belong to
    // another file.
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(SecretBuffer, ReadsAPipeToItsEndAndWipesEveryByte) {
  SecretBuffer buffer(64);
  {
    Pipe pipe;
    pipe.write_and_close("hunter 2\n");
    EXPECT_TRUE(read_secret(pipe.fds[0], buffer));
  }
  EXPECT_EQ(buffer.view(), "hunter 2\n");

  buffer.wipe();
  // size() falls to 0 while storage() still covers the whole buffer, which lets the test look at
  // the bytes behind the text.
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(all_zero(buffer.storage()));

  // Exactly full is complete; one byte more is no password: read to its end, then wiped.
  {
    Pipe pipe;
    pipe.write_and_close(std::string(64, 's'));
    EXPECT_TRUE(read_secret(pipe.fds[0], buffer));
    EXPECT_EQ(buffer.view(), std::string(64, 's'));
  }
  {
    Pipe pipe;
    pipe.write_and_close(std::string(65, 's'));
    EXPECT_FALSE(read_secret(pipe.fds[0], buffer));
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_TRUE(all_zero(buffer.storage()));
    char rest = 0;
    // A return of 0 is the end of the pipe: the 65th byte, which did not fit, has been taken out
    // as well.
    EXPECT_EQ(::read(pipe.fds[0], &rest, 1), 0) << "not read to its end";
  }
  // A read that fails (not a readable descriptor) gives nothing either.
  EXPECT_FALSE(read_secret(-1, buffer));
  EXPECT_TRUE(all_zero(buffer.storage()));
}

TEST(SecretBuffer, PasswordInputIsTrimmedValidTextAndOneLineFeed) {
  struct Case {
    std::string output, input;
  };
  // `output` is what the dialog printed, `input` what sudo gets to read. Blanks go at both ends
  // but stay inside, one line feed is added even to nothing, and a zero byte, a stray \xff or a
  // cut-off \xc3 each become the replacement character EF BF BD.
  const Case cases[] = {
      {"pw\n", "pw\n"},
      {"", "\n"},
      {" \t\r\n", "\n"},
      {"  two words  \n", "two words\n"},
      {"\xff", "\xef\xbf\xbd\n"},
      {std::string("a\0b", 3),
       "a\xef\xbf\xbd"
       "b\n"},
      {"\xe2\x80\x83 p\xc3\xa4ss \xc2\xa0", "p\xc3\xa4ss\n"},
      {"\xc3", "\xef\xbf\xbd\n"},
  };
  for (const Case& c : cases) {
    // The worst case: each byte may turn into a replacement character of three bytes, and the line
    // feed needs one more. For "\xff" that is 3 * 1 + 1 = 4, which is filled exactly.
    SecretBuffer input(3 * c.output.size() + 1);
    ASSERT_TRUE(password_input(c.output, input)) << c.output;
    EXPECT_EQ(input.view(), c.input) << c.output;
    // What was trimmed away is gone from the storage too.
    EXPECT_TRUE(all_zero(input.storage().substr(input.size()))) << c.output;
  }
  // "pw" and its line feed are three bytes, yet the call refuses this buffer. Callers have to size
  // it for the worst case as in the loop above, 3 * 2 + 1 = 7 here.
  SecretBuffer small(3);
  EXPECT_FALSE(password_input("pw", small));
  EXPECT_EQ(small.size(), 0u);
}

TEST(SecretBuffer, DialogOutputComesThroughThePipe) {
  SecretBuffer output(16);
  const auto answered =
      run_password_dialog({"/bin/sh", "-c", "printf 'pw\\n'; echo noise >&2"}, output);
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_TRUE(*answered);
  // The text on the dialog's error output must not end up in the password.
  EXPECT_EQ(output.view(), "pw\n");

  const auto cancelled = run_password_dialog({"/bin/sh", "-c", "printf pw; exit 1"}, output);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_FALSE(*cancelled);
  // The dialog had printed "pw" before it failed; what a cancelled dialog leaves in the buffer is
  // wiped.
  EXPECT_TRUE(all_zero(output.storage()));

  // A dialog that cannot be started is an error, not a cancelled one.
  const auto missing = run_password_dialog({"/nonexistent/zenity", "--password"}, output);
  EXPECT_EQ(missing.ok() ? "" : missing.error(), "No such file or directory (os error 2)");
}

TEST_F(DebianInstall, PackageGoesToTheFirstLocationThatTakesIt) {
  // Takes the place of a temporary directory in which no folder can be made, because it is a file.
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
  // The places are tried in this order: TMPDIR, the cache folder, the folder of the target. A
  // relative XDG_CACHE_HOME is passed over in favour of .cache in HOME. In the last row the
  // target's folder does not exist either.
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
    programs.add("dpkg", "exit 0");
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", c.cache_home.c_str(), 1);

    const Status status =
        install_debian_package(c.target, update_file(kPackage), programs.system());

    // With no place for the package nothing may run, although pkexec and dpkg are there.
    if (c.expected_location.empty()) {
      EXPECT_EQ(status.error(), "failed to create temporary directory");
      EXPECT_TRUE(programs.calls().empty());
      continue;
    }
    EXPECT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(calls_with_package(programs, c.expected_location),
              std::vector<std::string>{"pkexec BIN/dpkg -i PKG"});
    EXPECT_EQ(read_text(programs.records() / "seen.deb"), kPackage);
    // Looks for the installer's name prefix and not for an empty folder, since these places are
    // shared by the rows and may hold other entries.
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
  // The complete system; a row takes it as it is or puts `missing`, a path that is never created,
  // in place of one part.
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
  // A target outside the prefix settles the matter without asking dpkg. A missing database or apt
  // configuration also leads to AppImage, but the expected calls show that dpkg is still asked in
  // those rows.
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
    PackageSystem system = c.system;
    // The program folder is made anew for each row, so it is filled in here and not in the table.
    system.programs_dir = programs.bin().string();

    EXPECT_EQ(choose_install_kind(c.target, system), c.kind);
    // `dpkg -S` looks for the package that owns a path; its exit status, not its output, differs
    // between the rows.
    const std::vector<std::string> asked =
        c.dpkg_asked ? std::vector<std::string>{"dpkg -S " + c.target} : std::vector<std::string>{};
    EXPECT_EQ(programs.calls(), asked);
    EXPECT_EQ(programs.planted_runs(), std::vector<std::string>{});
  }
}

// --- AppImage ---

constexpr const char* kNotAnAppImageText =
    "invalid updater binary format: not an AppImage (an ELF file with the AppImage type 2 magic)";
// Differs from the text above, so that a test can tell a refused download from a refused entry
// inside an archive.
constexpr const char* kNotAnAppImageInArchiveText =
    "invalid updater binary format: the AppImage in the archive is not an ELF file with the "
    "AppImage type 2 magic";

// What an AppImage (type 2) starts with: an ELF identification whose padding carries "AI" and 2.
std::string appimage_bytes(const std::string& body) {
  // The marks are the first four bytes and bytes 8 to 10. The length is taken with sizeof because
  // the zeros in between would end a C string after seven bytes.
  constexpr char kIdentification[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 'A', 'I', 2, 0, 0, 0, 0, 0};
  return std::string(kIdentification, sizeof kIdentification) + body;
}

struct TarEntry {
  std::string path;
  mode_t type;
  int permissions;
  std::string data;
  std::string link = {};  // a symbolic link's target, or a hard link's for type 0
};

// Not a file type of its own, so it can mark the entries that make_tar_gz() has to write as hard
// links.
constexpr mode_t kHardLink = 0;

// Builds the archive in memory. The entries keep their order, which matters to the tests because
// the installer takes the first file that fits.
std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  // libarchive writes into the buffer it is given and does not enlarge it, so there is room for
  // twice the data and 1 MiB for headers and padding.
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
    if (item.type == kHardLink) {
      // A hard link is stored as a regular file that names another entry and has no data, so the
      // type alone does not tell it apart.
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, item.link.c_str());
    } else {
      archive_entry_set_filetype(entry, item.type);
      if (item.type == AE_IFLNK) archive_entry_set_symlink(entry, item.link.c_str());
    }
    archive_entry_set_perm(entry, item.permissions);
    // The size is part of the header and has to be set before the header is written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
    archive_write_header(writer, entry);
    if (!item.data.empty()) archive_write_data(writer, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  // Closing writes out what the compressor still holds; only then is `used` the full length to
  // which the buffer is cut.
  archive_write_close(writer);
  archive_write_free(writer);
  buffer.resize(used);
  return buffer;
}

std::string random_bytes(std::size_t size) {
  // The fixed seed gives the same bytes on each run. They hardly compress, so an archive of them
  // stays about as large as its contents.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

bool is_executable(const fs::path& path) {
  // access() answers for the current user, the mode bits for the file itself; both have to agree.
  return ::access(path.c_str(), X_OK) == 0 && (permissions_of(path) & 0111) != 0;
}

// Holds an installed old version and the places where an installer might leave files. Tests that
// go through several rows call SetUp() again to bring the old version and its mode back.
class AppImageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    fs::create_directories(tmp_);
    fs::create_directories(cache_);
    fs::create_directories(target_.parent_path());
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
    // The mode set next, 0751, is neither a usual default nor the 0755 of the archive entries, so
    // a check can tell whether it was kept.
    write_text(target_, kOldVersion);
    ::chmod(target_.c_str(), 0751);
  }

  void expect_old_version_in_place() {
    const std::string now = read_text(target_);
    // Compared inside EXPECT_TRUE so that a failure prints a size instead of a megabyte of binary
    // data.
    EXPECT_TRUE(now == kOldVersion) << "the target holds " << now.size() << " other bytes";
    EXPECT_EQ(permissions_of(target_), 0751u);
  }

  // The target's folder holds the target alone, and nothing is left in the other places.
  void expect_no_temp_files_left() {
    EXPECT_TRUE(is_empty_dir(tmp_));
    EXPECT_TRUE(is_empty_dir(cache_));
    // The listing includes hidden names, so a leftover that begins with a dot is found as well.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target_.parent_path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{target_.filename().string()});
  }

  // Both versions carry the AppImage marks, since the installer would refuse plain text before it
  // touches the target.
  const std::string kOldVersion = appimage_bytes("old version");
  const std::string kNewVersion = appimage_bytes("new version");
  SavedEnvironment saved_{"TMPDIR", "XDG_CACHE_HOME"};
  ScratchDir scratch_{"appimage-install"};
  fs::path tmp_ = scratch_.path() / "tmp";
  fs::path cache_ = scratch_.path() / "cache";
  fs::path target_ = scratch_.path() / "apps" / "Kestrelbox.AppImage";
};

TEST_F(AppImageInstall, PlainBytesReplaceTheTargetKeepingItsMode) {
  const Status status = install_appimage(target_.string(), update_file(kNewVersion));
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_text(target_), kNewVersion);
  // Plain bytes bring no mode of their own, so the new file has to take over the mode of the old
  // one.
  EXPECT_EQ(permissions_of(target_), 0751u);
  expect_no_temp_files_left();
}

TEST_F(AppImageInstall, BytesThatAreNotAnAppImageReplaceNothing) {
  const std::string elf = appimage_bytes("x");
  struct Case {
    std::string name, bytes;
  };
  // The rows spoil one mark at a time: bytes 8 to 10 set to zero, byte 10 changed from 2 to 1, the
  // first four bytes replaced, and the text cut to 10 bytes, which loses byte 10.
  const Case cases[] = {
      {"empty", ""},
      {"text", "new version"},
      // What a pre-hashed signature relabelled as legacy verifies: the file's digest.
      {"64 bytes of a digest", random_bytes(64)},
      {"ELF without the AppImage magic", std::string(elf).replace(8, 3, std::string(3, '\0'))},
      {"AppImage type 1", std::string(elf).replace(10, 1, "\x01")},
      {"AppImage magic without ELF", std::string(elf).replace(0, 4, std::string("MZ\x90\x00", 4))},
      {"cut short before the magic", elf.substr(0, 10)},
      {"a Debian package", kPackage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install_appimage(target_.string(), update_file(c.bytes)).error(), kNotAnAppImageText);
    expect_old_version_in_place();
    expect_no_temp_files_left();
  }
  // The shortest bytes that carry both marks are enough.
  EXPECT_TRUE(install_appimage(target_.string(), update_file(elf.substr(0, 11))).ok());
}

TEST_F(AppImageInstall, ArchiveGivesItsFirstAppImageFileWithTheEntryMode) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string error;  // empty: success with the new version and 0755
  };
  // The first regular file whose name ends in ".AppImage", in that exact case, decides.
  // Directories, links and a file called just ".AppImage" are passed over. If the file that
  // decides is empty or no AppImage, the installation fails, although a good one comes later.
  const std::vector<Case> cases = {
      {"directory, then the program",
       {{"bundle/", AE_IFDIR, 0755, ""},
        {"bundle/README.appimage", AE_IFREG, 0644, "not this, the case differs"},
        {"bundle/app.AppImage", AE_IFREG, 0755, kNewVersion},
        {"bundle/later.AppImage", AE_IFREG, 0700, appimage_bytes("not this, it comes later")}},
       ""},
      {"a symbolic link of that name, then the program",
       {{"bundle/app.AppImage", AE_IFLNK, 0777, "", "real.AppImage"},
        {"bundle/real.AppImage", AE_IFREG, 0755, kNewVersion}},
       ""},
      {"a hard link of that name, then the program",
       {{"bundle/data", AE_IFREG, 0644, appimage_bytes("not this, it is only linked")},
        {"bundle/app.AppImage", kHardLink, 0644, "", "bundle/data"},
        {"bundle/real.AppImage", AE_IFREG, 0755, kNewVersion}},
       ""},
      {"no AppImage inside",
       {{"bundle/", AE_IFDIR, 0755, ""}, {"bundle/app", AE_IFREG, 0755, kNewVersion}},
       "binary for the current target not found in the archive"},
      {"a directory of that name is not the program",
       {{"app.AppImage/", AE_IFDIR, 0755, ""}, {".AppImage", AE_IFREG, 0755, "hidden file"}},
       "binary for the current target not found in the archive"},
      {"only a symbolic link",
       {{"app.AppImage", AE_IFLNK, 0777, "", "/etc/passwd"}},
       "binary for the current target not found in the archive"},
      {"the first AppImage file is no AppImage",
       {{"a.AppImage", AE_IFREG, 0755, "new version"}, {"b.AppImage", AE_IFREG, 0755, kNewVersion}},
       kNotAnAppImageInArchiveText},
      {"the first AppImage file is empty",
       {{"a.AppImage", AE_IFREG, 0755, ""}, {"b.AppImage", AE_IFREG, 0755, kNewVersion}},
       kNotAnAppImageInArchiveText},
      {"gzip signature but no archive",
       {},
       "binary for the current target not found in the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier row may have replaced the target, so each row starts again from the old version
    // with mode 0751.
    SetUp();
    // A row without entries stands for bytes that begin like gzip and then break off into text.
    const std::string bytes =
        c.entries.empty() ? std::string("\x1f\x8b\x08 broken", 10) : make_tar_gz(c.entries);

    const Status status = install_appimage(target_.string(), update_file(bytes));

    EXPECT_EQ(status.error(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(read_text(target_), kNewVersion);
      // The mode comes from the archive entry here, not from the old program with its 0751.
      EXPECT_EQ(permissions_of(target_), 0755u);
    } else {
      expect_old_version_in_place();
    }
    expect_no_temp_files_left();
  }
}

TEST_F(AppImageInstall, FailedUnpackLeavesTheOldVersion) {
  // 256 KiB that hardly compress, so cutting the archive in half ends it inside the program's
  // data, after its header has been read.
  const std::string archive =
      make_tar_gz({{"app.AppImage", AE_IFREG, 0755, appimage_bytes(random_bytes(256 * 1024))}});
  const Status status =
      install_appimage(target_.string(), update_file(archive.substr(0, archive.size() / 2)));
  EXPECT_FALSE(status.ok());
  // The entry had been found by then, so the error has to tell of the broken data and not of a
  // missing program.
  EXPECT_NE(status.error(), "binary for the current target not found in the archive");
  expect_old_version_in_place();
  expect_no_temp_files_left();
}

TEST_F(AppImageInstall, FailedWriteLeavesTheOldVersion) {
  const std::string plain = appimage_bytes(std::string(64 * 1024, 'n'));
  const std::string archive = make_tar_gz({{"app.AppImage", AE_IFREG, 0755, plain}});
  for (const std::string* bytes : {&plain, &archive}) {
    SCOPED_TRACE(bytes == &plain ? "plain" : "archive");
    // Written before the limit applies, since the plain file with its 64 KiB would itself go past
    // the 4096 bytes.
    const UpdateFile file = update_file(*bytes);
    Status status;
    {
      // The inner scope lifts the limit before the checks run.
      FileSizeLimit limit(4096);
      status = install_appimage(target_.string(), file);
    }
    EXPECT_FALSE(status.ok());
    if (bytes == &plain) {
      EXPECT_EQ(status.error(), "File too large (os error 27)");
    }
    expect_old_version_in_place();
    expect_no_temp_files_left();
  }
}

// The process ends in the middle of writing the new program (a crash, or a quit that does not
// wait for the worker): the old program must still be there, whole and executable.
TEST_F(AppImageInstall, ProcessKilledMidWriteLeavesTheOldProgramRunnable) {
  // Random data keeps the archive large as well; what the child writes is 1 MiB on both routes,
  // far beyond its limit of 64 KiB.
  const std::string plain = appimage_bytes(random_bytes(1 << 20));
  const std::string archive = make_tar_gz({{"app.AppImage", AE_IFREG, 0755, plain}});
  for (const std::string* bytes : {&plain, &archive}) {
    SCOPED_TRACE(bytes == &plain ? "plain" : "archive");
    SetUp();
    // Made before the fork and before the limit, so that the child dies while it writes the new
    // program and not while it stores the download.
    const UpdateFile file = update_file(*bytes);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Past 64 KiB the kernel ends the process with SIGXFSZ, part way through the write.
      ::signal(SIGXFSZ, SIG_DFL);
      // The signal would otherwise write a core file.
      const struct rlimit no_core { 0, 0 };
      ::setrlimit(RLIMIT_CORE, &no_core);
      // Read first so that the hard limit keeps its value; only the soft one is lowered.
      struct rlimit limit {};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 64 * 1024;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // Should this return, the child leaves by _exit, without running the destructors that belong
      // to the parent's scratch folder, and the check for the signal below then fails.
      install_appimage(target_.string(), file);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        << "the installing process was not killed mid-write: status " << status;

    expect_old_version_in_place();
    EXPECT_TRUE(is_executable(target_));
    EXPECT_TRUE(is_empty_dir(tmp_));
    EXPECT_TRUE(is_empty_dir(cache_));
    // What a killed process cannot remove is its own hidden, recognisable file, never a partial
    // program under the real name.
    for (const auto& entry : fs::directory_iterator(target_.parent_path())) {
      if (entry.path() == target_) continue;
      EXPECT_TRUE(entry.path().filename().string().starts_with(".kestrelbox-update-"))
          << entry.path();
      // Clears the leftover away so that the next row starts with the target alone.
      fs::remove(entry.path());
    }
  }
}

// /dev/shm is a tmpfs on most machines; the tests that need a second filesystem use it.
std::optional<fs::path> second_filesystem_dir(const fs::path& beside) {
  struct stat here {
  }, there{};
  if (::stat(beside.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0) return std::nullopt;
  // The same device number means the same filesystem, on which the test would prove nothing; the
  // caller then skips it.
  if (here.st_dev == there.st_dev) return std::nullopt;
  // mkdtemp writes the chosen name over the X characters, so this must be an array that can be
  // changed.
  char pattern[] = "/dev/shm/kb-appimage-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

TEST_F(AppImageInstall, ALinkIsKeptAndTheFileItNamesIsReplaced) {
  const fs::path real_dir = scratch_.path() / "real";
  fs::create_directories(real_dir);
  const fs::path real = real_dir / "Kestrelbox-1.0.AppImage";
  write_text(real, kOldVersion);
  ::chmod(real.c_str(), 0750);
  const fs::path link = scratch_.path() / "apps" / "linked.AppImage";
  // A relative link counts from the folder it lies in, not from the working directory, so the
  // installer has to resolve it from "apps" to reach "real".
  fs::create_symlink("../real/Kestrelbox-1.0.AppImage", link);

  const Status status = install_appimage(link.string(), update_file(kNewVersion));
  ASSERT_TRUE(status.ok()) << status.error();
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../real/Kestrelbox-1.0.AppImage");
  EXPECT_EQ(read_text(real), kNewVersion);
  EXPECT_EQ(permissions_of(real), 0750u);
  // One entry in the real folder means that no temporary file stayed beside the program. The two
  // in the other folder are the link and the target made by SetUp.
  EXPECT_EQ(std::distance(fs::directory_iterator(real_dir), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(link.parent_path()), {}), 2);
}

TEST_F(AppImageInstall, TheTemporaryFoldersPlayNoPart) {
  const auto other = second_filesystem_dir(scratch_.path());
  if (!other)
    GTEST_SKIP() << "no second filesystem: /dev/shm is missing or on the same device as /tmp";
  // TMPDIR on another filesystem, the cache folder missing: the new file goes beside the target.
  ::setenv("TMPDIR", other->c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (scratch_.path() / "no-cache").c_str(), 1);
  const Status status = install_appimage(target_.string(), update_file(kNewVersion));
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_text(target_), kNewVersion);
  // Had the new file been made in TMPDIR, a rename could not have moved it onto the target, since
  // renames do not cross filesystems.
  EXPECT_TRUE(is_empty_dir(*other));

  // A link to a file on the other filesystem: that file is replaced, in its own folder.
  const fs::path real = *other / "Kestrelbox.AppImage";
  write_text(real, kOldVersion);
  ::chmod(real.c_str(), 0700);
  const fs::path link = scratch_.path() / "apps" / "linked.AppImage";
  // The link and its file lie on different filesystems, so the new file has to be made beside the
  // real one and not beside the link.
  fs::create_symlink(real, link);
  const Status linked = install_appimage(link.string(), update_file(appimage_bytes("newer")));
  EXPECT_TRUE(linked.ok()) << linked.error();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(real), appimage_bytes("newer"));
  EXPECT_EQ(permissions_of(real), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(*other), {}), 1);
  // This folder lies outside the scratch folder and has to be removed by hand.
  fs::remove_all(*other);
}

TEST_F(AppImageInstall, MissingOrUnusableTargetIsAnOsError) {
  EXPECT_EQ(
      install_appimage((scratch_.path() / "apps" / "absent").string(), update_file(kNewVersion))
          .error(),
      "No such file or directory (os error 2)");
  // A missing target is not created: the folder must hold the old program alone.
  expect_no_temp_files_left();

  const fs::path folder = scratch_.path() / "apps" / "folder.AppImage";
  fs::create_directories(folder);
  EXPECT_EQ(install_appimage(folder.string(), update_file(kNewVersion)).error(),
            "Is a directory (os error 21)");
  // The new file must not be put inside a folder that has the target's name.
  EXPECT_TRUE(is_empty_dir(folder));
  fs::remove(folder);

  // Root is not held back by the permission bits of a folder, so the refusal can only be seen as
  // another user. The mode is put back afterwards so that the folder can be used and cleared
  // again.
  if (::geteuid() != 0) {
    // A folder the user may not write to: the new file cannot be made, nothing changes.
    ::chmod(target_.parent_path().c_str(), 0555);
    EXPECT_EQ(install_appimage(target_.string(), update_file(kNewVersion)).error(),
              "Permission denied (os error 13)");
    ::chmod(target_.parent_path().c_str(), 0755);
    expect_old_version_in_place();
  }
}

}  // namespace
}  // namespace kestrelbox
