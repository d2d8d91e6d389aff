// The updater's temporary files: locked while a process holds them, so that a start removes
// what a killed run left behind, and only that.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "facilities/updater/update_temp.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A process that makes a temporary file and a package folder in `folder`, then waits to be
// killed, as a run does that is killed during an installation.
pid_t start_run_that_holds_temps(const fs::path& folder) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    Result<LockedTemp> file = LockedTemp::create_file(folder.string(), kUpdateFilePrefix);
    Result<LockedTemp> package = LockedTemp::create_folder(folder.string(), kPackageFolderPrefix);
    if (file && package) write_text(fs::path(package->path()) / "package.deb", "package");
    const char done = file && package ? '1' : '0';
    (void)!::write(ready[1], &done, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char done = '0';
  (void)!::read(ready[0], &done, 1);
  ::close(ready[0]);
  return done == '1' ? child : -1;
}

TEST(UpdateTemp, WhatAKilledRunLeftIsRemovedAndWhatARunningOneHoldsIsKept) {
  ScratchDir scratch("update-temp");
  ASSERT_FALSE(scratch.path().empty());
  const pid_t run = start_run_that_holds_temps(scratch.path());
  ASSERT_GT(run, 0);
  ASSERT_EQ(names_in(scratch.path()).size(), 2u);

  // The run is still at work: its file and folder are locked.
  EXPECT_TRUE(remove_stale_update_files({scratch.path().string()}).empty());
  EXPECT_EQ(names_in(scratch.path()).size(), 2u);

  ::kill(run, SIGKILL);
  ::waitpid(run, nullptr, 0);
  EXPECT_EQ(remove_stale_update_files({scratch.path().string()}).size(), 2u);
  EXPECT_TRUE(names_in(scratch.path()).empty());
}

TEST(UpdateTemp, OnlyOurExactNamesOfTheRightKindAreRemoved) {
  ScratchDir scratch("update-sweep");
  const fs::path folder = scratch.path();
  ASSERT_FALSE(folder.empty());
  const fs::path outside = folder / "outside";
  fs::create_directories(outside);
  write_text(outside / "precious", "kept");

  // Left by a killed run: removed.
  write_text(folder / ".kestrelbox-update-AbC123", "partial program");
  fs::create_directories(folder / "kestrelbox-update-deb-XyZ789");
  write_text(folder / "kestrelbox-update-deb-XyZ789" / "package.deb", "package");
  // Not ours, or not what our names stand for: kept.
  const std::vector<std::string> kept_files = {
      ".kestrelbox-update-AbC12",    ".kestrelbox-update-AbC1234",
      ".kestrelbox-update-AbC-12",   "kestrelbox-update-AbC123",
      "kestrelbox-update-deb-Xy789", "kestrelbox-update-deb-XyZ780",
      ".kestrelbox-update-notes.t",  "notes.txt"};
  for (const std::string& name : kept_files) write_text(folder / name, "kept");
  fs::create_directories(folder / ".kestrelbox-update-Dir123");
  fs::create_symlink(outside, folder / "kestrelbox-update-deb-Lnk123");
  fs::create_symlink(outside / "precious", folder / ".kestrelbox-update-Lnk123");
  std::vector<std::string> expected = kept_files;
  for (const char* name : {".kestrelbox-update-Dir123", "kestrelbox-update-deb-Lnk123",
                           ".kestrelbox-update-Lnk123", "outside"})
    expected.push_back(name);
  if (::geteuid() == 0) {
    // Another user's file of our name is that user's.
    write_text(folder / ".kestrelbox-update-Oth123", "theirs");
    ASSERT_EQ(::chown((folder / ".kestrelbox-update-Oth123").c_str(), 65534, 65534), 0);
    expected.push_back(".kestrelbox-update-Oth123");
  }
  std::sort(expected.begin(), expected.end());

  const std::vector<std::string> removed = remove_stale_update_files({folder.string()});

  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"precious"});
}

TEST(UpdateTemp, ATempIsRemovedWhenDroppedUnlessItsNameWasHandedOn) {
  ScratchDir scratch("update-drop");
  const std::string folder = scratch.path().string();
  {
    Result<LockedTemp> file = LockedTemp::create_file(folder, kUpdateFilePrefix);
    Result<LockedTemp> package = LockedTemp::create_folder(folder, kPackageFolderPrefix);
    Result<LockedTemp> unnamed = LockedTemp::create_unnamed_file(folder, kUpdateFilePrefix);
    ASSERT_TRUE(file && package && unnamed);
    write_text(fs::path(package->path()) / "package.deb", "package");
    EXPECT_TRUE(unnamed->path().empty()) << "this filesystem takes files without a name";
    struct stat info {};
    ASSERT_EQ(::stat(package->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(folder).size(), 2u);
  }
  EXPECT_TRUE(names_in(folder).empty());

  Result<LockedTemp> kept = LockedTemp::create_file(folder, kUpdateFilePrefix);
  ASSERT_TRUE(kept.ok());
  const fs::path renamed = fs::path(folder) / "program";
  fs::rename(kept->path(), renamed);
  kept->forget_path();
  kept = Error{"dropped"};
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"program"});
}

}  // namespace
}  // namespace kestrelbox
