// The download helper: what the program and the helper say to each other, and the real helper
// binary fetching from a real HTTPS server into a file the program opened.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "facilities/downloads/fetch_helper.h"
#include "facilities/downloads/fetch_helper_protocol.h"
#include "file_fetch_fixture.h"

namespace kestrelbox {
namespace {

TEST(FetchHelperProtocol, ARequestComesThroughWhole) {
  // The values hold characters that a careless text format would break: a non-ASCII letter in the
  // URL, quotes and a semicolon in the cookie, a space in the CA path.
  const FileFetch fetch{.url = "https://app.kestrelbox.com/files/get?id=7&name=Bericht%20ä",
                        .headers = {{"Referer", "https://app.kestrelbox.com/app/files"},
                                    {"Cookie", "session=\"a b\"; lang=de"}},
                        .user_agent = "Engine/1.0 (X11; Linux)",
                        .extra_ca_file = "/tmp/dev cert.pem"};
  Result<FileFetch> parsed = parse_fetch_request(fetch_request_text(fetch));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->url, fetch.url);
  EXPECT_EQ(parsed->headers, fetch.headers);
  EXPECT_EQ(parsed->user_agent, fetch.user_agent);
  EXPECT_EQ(parsed->extra_ca_file, fetch.extra_ca_file);

  // In turn: no JSON at all, an array instead of an object, missing keys, a number as the URL, and
  // a header entry with a name but no value.
  for (const char* broken : {"", "[]", "{\"url\": \"https://a/\"}",
                             "{\"url\": 1, \"headers\": [], \"user_agent\": \"\", "
                             "\"extra_ca_file\": \"\"}",
                             "{\"url\": \"u\", \"headers\": [[\"only a name\"]], "
                             "\"user_agent\": \"\", \"extra_ca_file\": \"\"}"})
    EXPECT_FALSE(parse_fetch_request(broken).ok()) << broken;
}

TEST(FetchHelperProtocol, ReportsAreOneLineEachAndNothingElseCounts) {
  const FetchReport reports[] = {FetchProgress{123, 4567}, FetchProgress{0, 0}, FetchDone{},
                                 FetchFailed{"No space left on device (os error 28)"}};
  for (const FetchReport& report : reports) {
    std::string line = fetch_report_line(report);
    ASSERT_EQ(line.back(), '\n');
    // The parser takes a report without its newline, so the line end is checked first and then cut
    // off.
    line.pop_back();
    const std::optional<FetchReport> parsed = parse_fetch_report(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    // The index shows that the same kind of report came back. Only progress has its contents
    // compared here; the reason of a failure is checked separately below.
    EXPECT_EQ(parsed->index(), report.index()) << line;
    if (const auto* progress = std::get_if<FetchProgress>(&report)) {
      EXPECT_EQ(std::get<FetchProgress>(*parsed).received, progress->received);
      EXPECT_EQ(std::get<FetchProgress>(*parsed).total, progress->total);
    }
  }
  // A line break inside a reason would split the report in two, so the \n and the \r each become a
  // space, which leaves one before the final newline.
  EXPECT_EQ(fetch_report_line(FetchFailed{"two\nlines\r"}), "failed two lines \n");
  EXPECT_EQ(
      std::get<FetchFailed>(*parse_fetch_report("failed the server answered 404 Not Found")).reason,
      "the server answered 404 Not Found");
  // Progress needs exactly two unsigned numbers: a missing, empty, negative or third one is
  // refused, and so is 99999999999999999999, which is too large for 64 bits. "done " fails on its
  // trailing space alone.
  for (const char* noise : {"", "progress", "progress 1", "progress 1 ", "progress -1 2",
                            "progress 1 2 3", "progress 99999999999999999999 1", "done ", "ok"})
    EXPECT_FALSE(parse_fetch_report(noise).has_value()) << noise;
}

using FetchHelper = FileFetchTest;

TEST_F(FetchHelper, TheHelperWritesTheBodyAndTheCountersFollowItsReports) {
  // 2097157 bytes, sent as pieces of 70000 and 2027157. The pattern repeats every 253 bytes, which
  // divides no power of two, so a lost or swapped block of such a size shows up in the comparison.
  std::string payload(2 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 253);
  server_.answer("/file", {200, {}, {payload.substr(0, 70000), payload.substr(70000)}});
  const int fd = open_file();
  ASSERT_GE(fd, 0);
  auto counters = std::make_shared<FetchCounters>();
  Status fetched = fetch_in_helper(KESTRELBOX_FETCH_HELPER,
                                   fetch("/file", {{"Cookie", "session=abc"}}), fd, counters);
  ::close(fd);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
  EXPECT_TRUE(file_content() == payload);
  EXPECT_EQ(counters->received, payload.size());
  EXPECT_EQ(counters->total, payload.size());
  const std::string head = server_.requests().front();
  // The line breaks on both sides make the match cover a whole header line, not a part of a longer
  // one.
  EXPECT_NE(head.find("\r\nCookie: session=abc\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Engine/1.0\r\n"), std::string::npos) << head;
}

TEST_F(FetchHelper, FailuresComeWithTheirReason) {
  server_.answer("/missing", {404, {}, {"not here"}});
  const int fd = open_file();
  ASSERT_GE(fd, 0);
  const struct {
    const char* helper;
    // Compared as a prefix, so the entry for the missing program can stop at the colon.
    std::string error;
  } cases[] = {
      {KESTRELBOX_FETCH_HELPER, "the server answered 404 Not Found"},
      {"/nonexistent/kestrelbox-fetch", "cannot start the download helper: "},
      // A helper that ends without a word about the download.
      {"/bin/true", "the download helper ended with status 0 before the download did"},
  };
  for (const auto& c : cases) {
    Status fetched =
        fetch_in_helper(c.helper, fetch("/missing"), fd, std::make_shared<FetchCounters>());
    ASSERT_FALSE(fetched.ok()) << c.helper;
    // The system's own words on a missing program follow ours.
    EXPECT_EQ(fetched.error().substr(0, c.error.size()), c.error);
  }
  ::close(fd);
  // All three cases share this descriptor, so one check covers them: not even the 404's own body,
  // "not here", may land in the file.
  EXPECT_EQ(file_content(), "");
}

// The helper gets the program's process id, its file, and no other descriptor of the program.
TEST_F(FetchHelper, TheHelperGetsItsFileAndNothingElseOfTheProgram) {
  const std::string probe = scratch_.path().string() + "/probe";
  // This script stands in for the helper and answers with a "failed" report, whose reason comes
  // back as the error. In the last line $1 is the script's own argument, the parent's process id;
  // inside seen() it is the descriptor number. $$ stays the script's process id even within
  // $(...), so the script's own descriptors are looked up.
  ASSERT_TRUE(g_file_set_contents(probe.c_str(),
                                  "#!/bin/sh\n"
                                  "seen() { [ -e /proc/$$/fd/$1 ] && echo yes || echo no; }\n"
                                  "echo \"failed parent=$1 file=$(seen 3) other=$(seen 57)\"\n",
                                  -1, nullptr));
  // The file was written without execute permission, and the probe could not be started without
  // it.
  ASSERT_EQ(::chmod(probe.c_str(), 0755), 0);
  const int fd = open_file();
  ASSERT_GE(fd, 0);
  // A descriptor left open across exec, as a library might leave one.
  ASSERT_EQ(::dup2(fd, 57), 57);
  Status fetched = fetch_in_helper(probe, fetch("/any"), fd, std::make_shared<FetchCounters>());
  ::close(57);
  ::close(fd);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), "parent=" + std::to_string(::getpid()) + " file=yes other=no");
}

// A stop while the server pauses ends the helper at once, and with it the transfer.
TEST_F(FetchHelper, AStopEndsTheHelper) {
  server_.answer("/stalled", {200, {}, {"first part", "never sent"}, true, true});
  const int fd = open_file();
  ASSERT_GE(fd, 0);
  auto counters = std::make_shared<FetchCounters>();
  // fetch_in_helper blocks this thread, so the stop has to come from another one. Waiting for the
  // first counted bytes places it in the middle of the transfer.
  std::thread stopper([&] {
    while (counters->received == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    counters->stop = true;
  });
  Status fetched = fetch_in_helper(KESTRELBOX_FETCH_HELPER, fetch("/stalled"), fd, counters);
  // Joined before the assertions, because a failing ASSERT returns from the test and destroying a
  // joinable thread ends the whole process.
  stopper.join();
  ::close(fd);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), "cancelled");
  // What arrived before the stop stays in the file; stopping does not empty it.
  EXPECT_EQ(file_content(), "first part");
}

}  // namespace
}  // namespace kestrelbox
