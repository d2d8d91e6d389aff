/*
 * Checks how command-line arguments become a list of shared files, how that list is written as
 * JSON, and how the process-wide queue holding it behaves. The scan runs against real files in a
 * scratch directory, while the JSON and queue tests use made-up entries that need not exist on
 * disk. The queue keeps the listed files apart from the paths that may be resolved: clearing
 * empties the list, yet a path queued earlier still resolves. Since that state outlives a single
 * test, the fixture and the queue test clear the list themselves.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/pending_files.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;

// A scratch directory with a few kinds of entries; the tests run inside it so that
// relative arguments resolve there.
class PendingFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    write("a.txt", "aaa");
    write("b.txt", "bbbbb");
    write("c.txt", "c");
    write("d.txt", "");
    write("x\xffy.txt", "1234");
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(dir_ / "a.txt", dir_ / "link.txt");
    fs::create_symlink(dir_ / "missing.txt", dir_ / "broken.txt");
    // The working directory belongs to the whole process, so the old one is saved before the
    // change and TearDown goes back to it before the scratch directory is destroyed.
    previous_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }

  void TearDown() override {
    fs::current_path(previous_cwd_);
    clear_pending_files();
  }

  void write(const std::string& name, const std::string& content) {
    // The temporary stream is closed at the end of the statement, so the bytes are written out
    // before a test reads the file's size.
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  // Members are initialised in the order of declaration, so scratch_ must stay ahead of dir_,
  // which takes its path.
  ScratchDir scratch_{"pending"};
  const fs::path dir_ = scratch_.path();
  fs::path previous_cwd_;
};

struct ScanCase {
  const char* what;
  std::vector<std::string> args;  // after the program name
  // Name, path as given and size in bytes: folder/../c.txt is expected as c.txt, the unchanged
  // path and 1.
  std::vector<PendingFile> expected;
};

TEST_F(PendingFilesTest, ScanTakesRegularFilesAfterShareOnly) {
  const std::string abs_a = (dir_ / "a.txt").string();
  const std::vector<ScanCase> cases = {
      {"no arguments", {}, {}},
      {"no switch", {"a.txt", "b.txt"}, {}},
      {"switch alone", {"--share"}, {}},
      {"paths before the switch are not collected",
       {"a.txt", "--share", "b.txt"},
       {{"b.txt", "b.txt", 5}}},
      {"dashed arguments and a repeated switch are skipped",
       {"--share", "-v", "c.txt", "--share", "d.txt"},
       {{"c.txt", "c.txt", 1}, {"d.txt", "d.txt", 0}}},
      {"directory, missing file, broken link, device, empty argument",
       {"--share", "folder", "nothere.txt", "broken.txt", "/dev/null", ""},
       {}},
      {"a link keeps its own name and path with the target's size",
       {"--share", "link.txt"},
       {{"link.txt", "link.txt", 3}}},
      {"the same file twice",
       {"--share", "a.txt", "a.txt"},
       {{"a.txt", "a.txt", 3}, {"a.txt", "a.txt", 3}}},
      {"absolute and dotted paths stay as given",
       {"--share", abs_a, "./b.txt", "folder/../c.txt"},
       {{"a.txt", abs_a, 3}, {"b.txt", "./b.txt", 5}, {"c.txt", "folder/../c.txt", 1}}},
      {"a trailing slash on a file is not a file", {"--share", "a.txt/", "a.txt/."}, {}},
      {"the switch is exact", {"--Share", "a.txt", "--share=b.txt", "--shared", "c.txt"}, {}},
      {"invalid UTF-8 in the name is replaced, the path is kept",
       {"--share", "x\xffy.txt"},
       {{"x\xEF\xBF\xBDy.txt", "x\xffy.txt", 4}}},
  };
  for (const ScanCase& c : cases) {
    std::vector<std::string> args = {"kestrelbox-desktop"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::vector<PendingFile> got = collect_pending_files(args);
    // Stops the test on a length mismatch, so the loop never indexes past the end of expected.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.expected[i].name) << c.what;
      EXPECT_EQ(got[i].path, c.expected[i].path) << c.what;
      EXPECT_EQ(got[i].size, c.expected[i].size) << c.what;
    }
  }
}

TEST(PendingFilesJson, KeysInOrderWithoutBlanksAndUtf8Unescaped) {
  EXPECT_EQ(pending_files_json({}), "[]");
  // The size 1 << 40 is 1099511627776, too large for 32 bits, so it shows that sizes are written
  // in full; quotes in a name are escaped while ä stays as it is.
  EXPECT_EQ(pending_files_json({{"Bericht ä \"1\".pdf", "/home/u/Bericht ä \"1\".pdf", 1ULL << 40},
                                {"b", "b", 0}}),
            "[{\"name\":\"Bericht ä \\\"1\\\".pdf\",\"path\":\"/home/u/Bericht ä "
            "\\\"1\\\".pdf\",\"size\":1099511627776},{\"name\":\"b\",\"path\":\"b\",\"size\":0}]");
  // A path that is not UTF-8 is still written, with a replacement character.
  EXPECT_EQ(pending_files_json({{"x\xEF\xBF\xBDy", "/tmp/x\xffy", 4}}),
            "[{\"name\":\"x\xEF\xBF\xBDy\",\"path\":\"/tmp/x\xEF\xBF\xBDy\",\"size\":4}]");
}

TEST(PendingFileQueue, SetGetClearAndSharedPathsOutliveClearing) {
  clear_pending_files();
  EXPECT_FALSE(has_pending_files());
  EXPECT_TRUE(get_pending_files().empty());

  set_pending_files({{"old", "/queue-test/old", 1}});
  set_pending_files({{"a", "/queue-test/a", 1}, {"b", "/queue-test/b", 2}});
  EXPECT_TRUE(has_pending_files());
  const std::vector<PendingFile> first = get_pending_files();
  ASSERT_EQ(first.size(), 2u);  // the earlier list was replaced
  EXPECT_EQ(first[0].path, "/queue-test/a");
  EXPECT_EQ(first[1].path, "/queue-test/b");
  EXPECT_EQ(pending_files_json(get_pending_files()), pending_files_json(first));

  Result<std::string> queued = shared_file_path("/queue-test/a");
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(*queued, "/queue-test/a");
  // The match is on the text of the path: a trailing slash is enough to miss the queued
  // /queue-test/a, and the error repeats the path as it was asked for.
  for (const char* other : {"/queue-test/c", "/queue-test/a/"}) {
    Result<std::string> resolved = shared_file_path(other);
    ASSERT_FALSE(resolved) << other;
    EXPECT_EQ(resolved.error(), std::string(other) + " was not shared with --share");
  }

  clear_pending_files();
  EXPECT_FALSE(has_pending_files());
  EXPECT_EQ(pending_files_json(get_pending_files()), "[]");
  Result<std::string> kept = shared_file_path("/queue-test/b");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, "/queue-test/b");
  clear_pending_files();  // clearing an empty queue is fine
  EXPECT_FALSE(has_pending_files());
}

}  // namespace
}  // namespace kestrelbox
