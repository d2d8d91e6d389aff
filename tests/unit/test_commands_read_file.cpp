#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "base/system.h"
#include "bridge/byte_list.h"
#include "commands/pending_files.h"
#include "commands/read_file.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;

std::string reference_json_array(const std::string& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

std::string random_bytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(count, '\0');
  for (char& b : bytes) b = static_cast<char>(byte(generator));
  return bytes;
}

TEST(BytesToJsonArray, MatchesAStraightforwardEncoding) {
  EXPECT_EQ(bytes_to_json_array(""), "[]");
  EXPECT_EQ(bytes_to_json_array("\x89PNG"), "[137,80,78,71]");
  std::string every_value;
  for (int v = 0; v < 256; ++v) every_value += static_cast<char>(v);
  EXPECT_EQ(bytes_to_json_array(every_value), reference_json_array(every_value));
  // Short inputs end in one-, two- and three-digit values alike.
  for (std::size_t length = 1; length <= 64; ++length) {
    const std::string bytes = random_bytes(length, static_cast<unsigned>(length));
    ASSERT_EQ(bytes_to_json_array(bytes), reference_json_array(bytes)) << length;
  }
  const std::string large = random_bytes(1 << 20, 7);
  EXPECT_EQ(bytes_to_json_array(large), reference_json_array(large));
}

TEST(OsErrorText, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override { clear_pending_files(); }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Hands the paths over the way start-up does.
  static void share(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"kestrelbox-desktop", "--share"};
    args.insert(args.end(), paths.begin(), paths.end());
    set_pending_files(collect_pending_files(args));
  }

  // The paths the page is shown, as the page parses them.
  static std::vector<std::string> listed_paths() {
    std::vector<std::string> paths;
    for (const auto& file : nlohmann::json::parse(pending_files_json(get_pending_files()))) {
      paths.push_back(file.at("path").get<std::string>());
    }
    return paths;
  }

  ScratchDir scratch_{"read"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(ReadFileTest, SharedFilesAreReadWholeAndCurrent) {
  const std::string empty = write("empty.bin", "");
  const std::string image = write("image.png", std::string("\x89PNG\0\r\n\xff", 8));
  const std::string grows = write("grows.txt", "ab");
  share({empty, image, grows});
  clear_pending_files();  // the page's clearing does not revoke the hand-over

  Result<std::string> got = read_file_bytes_json(empty);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "[]");
  got = read_file_bytes_json(image);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "[137,80,78,71,0,13,10,255]");

  write("grows.txt", "abc");  // content at read time, not the size at start-up
  got = read_file_bytes_json(grows);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "[97,98,99]");
}

TEST_F(ReadFileTest, FailuresCarryTheSystemError) {
  const std::string deleted = write("deleted.txt", "x");
  const std::string locked = write("locked.txt", "x");
  share({deleted, locked});
  fs::remove(deleted);

  Result<std::string> got = read_file_bytes_json(deleted);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Failed to read file: No such file or directory (os error 2)");

  ::chmod(locked.c_str(), 0);
  got = read_file_bytes_json(locked);
  if (::geteuid() == 0) {
    EXPECT_TRUE(got);  // permissions do not bind root
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Failed to read file: Permission denied (os error 13)");
  }
}

TEST_F(ReadFileTest, DirectoryHandedOverDirectlyIsReportedAsSuch) {
  // A directory is never collected; set it by hand to reach the read path.
  const std::string folder = (dir_ / "folder").string();
  fs::create_directory(folder);
  set_pending_files({{"folder", folder, 0}});
  Result<std::string> got = read_file_bytes_json(folder);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Failed to read file: Is a directory (os error 21)");
}

TEST_F(ReadFileTest, PathsNotHandedOverAreRefusedEvenWhenReadable) {
  const std::string shared = write("shared.txt", "ok");
  const std::string other = write("other.txt", "secret");
  share({shared});
  for (const std::string& path :
       {other, (dir_ / "." / "shared.txt").string(), std::string("/etc/passwd")}) {
    Result<std::string> got = read_file_bytes_json(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), "Failed to read file: " + path + " was not shared with --share");
  }
  EXPECT_TRUE(read_file_bytes_json(shared));
}

// A name in a legacy encoding is listed with U+FFFD in place of its odd bytes; the page has
// only that text to ask with.
TEST_F(ReadFileTest, FileNamedInInvalidUtf8ReadsByItsListedPath) {
  const std::string latin1 = write("caf\xe9.txt", "caf\xe9 au lait");
  const std::string truncated = write("r\xc3sum\xe9 \xf0\x9f.txt", "two bad sequences");
  // Not shared, but literally named as the first file is listed: must not be read instead.
  write("caf\xEF\xBF\xBD.txt", "not shared");
  share({latin1, truncated, latin1});
  const std::vector<std::string> listed = listed_paths();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], (dir_ / "caf\xEF\xBF\xBD.txt").string());
  EXPECT_EQ(listed[1], (dir_ / "r\xEF\xBF\xBDsum\xEF\xBF\xBD \xEF\xBF\xBD.txt").string());
  clear_pending_files();  // still readable afterwards

  const std::vector<std::pair<std::string, std::string>> reads = {
      {listed[0], "caf\xe9 au lait"},
      {listed[1], "two bad sequences"},
      {latin1, "caf\xe9 au lait"},  // the path as given still works
  };
  for (const auto& [path, content] : reads) {
    Result<std::string> got = read_file_bytes_json(path);
    ASSERT_TRUE(got) << path << ": " << got.error();
    EXPECT_EQ(*got, bytes_to_json_array(content)) << path;
  }
}

TEST_F(ReadFileTest, ListedPathOfSeveralSharedFilesIsRefusedAsAmbiguous) {
  const std::string e9 = write("caf\xe9.txt", "e9");
  const std::string ff = write("caf\xff.txt", "ff");
  const std::string replacement = write("caf\xEF\xBF\xBD.txt", "U+FFFD itself");
  const std::string unshared = write("th\xe9.txt", "secret");
  share({e9, ff, replacement});
  const std::vector<std::string> listed = listed_paths();
  ASSERT_EQ(listed, std::vector<std::string>(3, replacement));

  Result<std::string> got = read_file_bytes_json(replacement);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Failed to read file: " + replacement +
                             " is ambiguous: 3 shared files are listed with this path");
  // The two whose names are not UTF-8 stay readable by the paths they were given with.
  got = read_file_bytes_json(e9);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, bytes_to_json_array("e9"));
  got = read_file_bytes_json(ff);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, bytes_to_json_array("ff"));

  // Neither the raw path of a file that was not shared nor its listed form reads it.
  for (const std::string& path : {unshared, (dir_ / "th\xEF\xBF\xBD.txt").string()}) {
    got = read_file_bytes_json(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), "Failed to read file: " + path + " was not shared with --share");
  }
}

}  // namespace
}  // namespace kestrelbox
