/*
 * Drives the desktop commands through their table, by name and with JSON arguments, and checks the
 * kind and text of the answers. SetUp points HOME at a scratch directory and builds the table with
 * callbacks for the window title and the worker pool that record what they are given. Answers come
 * in three kinds here: JSON text, raw bytes, and an error whose data is a JSON string. The pending
 * file queue is process-wide, so the fixture clears it after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "commands/pending_files.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(UnreadTitle, PlainForZeroCountInParenthesesOtherwise) {
  EXPECT_EQ(unread_title("Kestrelbox", 0), "Kestrelbox");
  EXPECT_EQ(unread_title("Kestrelbox", 1), "Kestrelbox (1)");
  EXPECT_EQ(unread_title("Kestrelbox", 12345), "Kestrelbox (12345)");
  // 4294967295 is the largest 32-bit unsigned value; a signed 32-bit count would not show it as
  // written.
  EXPECT_EQ(unread_title("Kestrelbox", 4294967295u), "Kestrelbox (4294967295)");
}

// The table with an environment that records what the commands hand to the window and
// the worker pool; the autostart entry lives in a scratch home directory.
class CommandTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home_.empty());
    ::setenv("HOME", home_.c_str(), 1);

    CommandEnv env;
    // The title is recorded before the failure is returned, so titles_ also holds titles the
    // window refused. The lambda captures the fixture, so the table must not be used after it is
    // gone.
    env.set_main_title = [this](const std::string& title) -> Status {
      titles_.push_back(title);
      if (title_failure_) return Error{*title_failure_};
      return {};
    };
    env.autostart = {"Kestrelbox", "/usr/bin/kestrelbox-desktop", {}};
    // Tasks are stored and never run, so a test can count the hand-overs without a notification
    // being sent.
    env.spawn = [this](std::function<void()> task) { spawned_.push_back(std::move(task)); };
    table_ = make_command_table(env);
  }
  void TearDown() override { clear_pending_files(); }

  // at() throws on an unknown name, so a misspelt command fails the test. Without a body the
  // command gets an empty JSON object.
  Answer run(const std::string& name, const Body& body = json::object()) {
    return table_.at(name).run(body);
  }

  // Declared first, so it is constructed before SetUp changes HOME and destroyed after the other
  // members.
  SavedEnvironment environment_{"HOME"};
  ScratchDir scratch_{"table"};
  const fs::path home_ = scratch_.path();
  OwnCommandTable table_;
  std::vector<std::string> titles_;
  std::optional<std::string> title_failure_;
  std::vector<std::function<void()>> spawned_;
};

void expect_json(const Answer& answer, const std::string& text) {
  EXPECT_EQ(answer.kind, Answer::Kind::Json) << answer.data;
  EXPECT_EQ(answer.data, text);
}

// dump() turns the text into a JSON string, so a message x is compared as "x" with its quotes.
void expect_failure(const Answer& answer, const std::string& text) {
  EXPECT_EQ(answer.kind, Answer::Kind::Error);
  EXPECT_EQ(answer.data, json(text).dump());
}

TEST_F(CommandTableTest, HoldsExactlyTheSevenCommandsAndOnlyNotificationIsAsync) {
  std::vector<std::string> names;
  for (const auto& [name, command] : table_) {
    names.push_back(name);
    EXPECT_EQ(command.async, name == "show_notification") << name;
  }
  // The list is in alphabetical order because it is compared with the order in which the table
  // iterates.
  EXPECT_EQ(names, (std::vector<std::string>{"clear_pending_files", "get_autostart_enabled",
                                             "get_pending_files", "read_file_bytes",
                                             "set_autostart_enabled", "set_unread_count",
                                             "show_notification"}));
}

TEST_F(CommandTableTest, PendingFileCommandsWorkOnTheQueue) {
  const std::string path = (home_ / "report.pdf").string();
  std::ofstream(path, std::ios::binary) << "%PDF";
  set_pending_files(collect_pending_files({"kestrelbox-desktop", "--share", path}));

  const std::string listed = "[{\"name\":\"report.pdf\",\"path\":\"" + path + "\",\"size\":4}]";
  expect_json(run("get_pending_files"), listed);
  expect_json(run("get_pending_files"), listed);
  // The file's bytes as a byte list, which the page receives as [37,80,68,70].
  const Answer bytes = run("read_file_bytes", json{{"path", path}, {"extra", 1}});
  EXPECT_EQ(bytes.kind, Answer::Kind::ByteList);
  EXPECT_EQ(bytes.data, "%PDF");
  expect_json(run("clear_pending_files"), "null");
  expect_json(run("get_pending_files"), "[]");
  expect_json(run("clear_pending_files"), "null");

  expect_failure(run("read_file_bytes", json::object()),
                 "invalid args `path` for command `read_file_bytes`: command read_file_bytes "
                 "missing required key path");
  // The file may well exist and be readable; the refusal rests on its path not having been shared.
  expect_failure(run("read_file_bytes", json{{"path", "/etc/hostname"}}),
                 "Failed to read file: /etc/hostname was not shared with --share");
}

TEST_F(CommandTableTest, UnreadCountSetsTheTitleAndPassesItsFailureOn) {
  expect_json(run("set_unread_count", json{{"count", 5}}), "null");
  expect_json(run("set_unread_count", json{{"count", 0}}), "null");
  expect_json(run("set_unread_count", json{{"count", 4294967295u}}), "null");
  expect_json(run("set_unread_count", json{{"count", 0}}), "null");
  EXPECT_EQ(titles_, (std::vector<std::string>{"Kestrelbox (5)", "Kestrelbox",
                                               "Kestrelbox (4294967295)", "Kestrelbox"}));

  // -1 is outside the accepted range, which runs at least from 0 to the 4294967295 used above.
  const Answer refused = run("set_unread_count", json{{"count", -1}});
  EXPECT_EQ(refused.kind, Answer::Kind::Error);
  EXPECT_EQ(titles_.size(), 4u);  // a bad count never reaches the window

  title_failure_ = "runtime error: failed to send message to the webview";
  expect_failure(run("set_unread_count", json{{"count", 2}}),
                 "runtime error: failed to send message to the webview");
}

TEST_F(CommandTableTest, ShowNotificationHandsTheSendingToThePoolWithoutWaiting) {
  expect_json(run("show_notification", json{{"title", "T"}, {"body", "B"}}), "null");
  expect_json(
      run("show_notification", json{{"title", ""}, {"body", ""}, {"conversationId", nullptr}}),
      "null");
  expect_json(
      run("show_notification", json{{"title", "T"}, {"body", "B"}, {"conversationId", "c-1"}}),
      "null");
  EXPECT_EQ(spawned_.size(), 3u);

  expect_failure(run("show_notification", json{{"title", "T"}}),
                 "invalid args `body` for command `show_notification`: command "
                 "show_notification missing required key body");
  // An optional argument is still checked for its type: the number 7 is refused where null and
  // "c-1" passed.
  const Answer bad_id =
      run("show_notification", json{{"title", "T"}, {"body", "B"}, {"conversationId", 7}});
  EXPECT_EQ(bad_id.kind, Answer::Kind::Error);
  EXPECT_EQ(spawned_.size(), 3u);  // nothing is sent for a rejected call
}

TEST_F(CommandTableTest, AutostartCommandsSwitchTheEntry) {
  const fs::path entry = home_ / ".config" / "autostart" / "Kestrelbox.desktop";
  // No .config directory: the switch fails with the system error and stays off.
  expect_failure(run("set_autostart_enabled", json{{"enabled", true}}),
                 "No such file or directory (os error 2)");
  expect_json(run("get_autostart_enabled"), "false");

  fs::create_directory(home_ / ".config");
  // Only .config has been made at this point, so the command itself has to create the autostart
  // directory below it.
  expect_json(run("set_autostart_enabled", json{{"enabled", true}}), "null");
  EXPECT_TRUE(fs::exists(entry));
  expect_json(run("get_autostart_enabled"), "true");
  expect_json(run("set_autostart_enabled", json{{"enabled", false}}), "null");
  EXPECT_FALSE(fs::exists(entry));
  expect_json(run("get_autostart_enabled"), "false");

  const Answer bad = run("set_autostart_enabled", json{{"enabled", "yes"}});
  EXPECT_EQ(bad.kind, Answer::Kind::Error);
  // The error is parsed back to plain text, and rfind with position 0 returns 0 just when the text
  // starts with the given prefix; the wording after the colon is left open.
  EXPECT_EQ(json::parse(bad.data).get<std::string>().rfind(
                "invalid args `enabled` for command `set_autostart_enabled`: ", 0),
            0u);
}

}  // namespace
}  // namespace kestrelbox
