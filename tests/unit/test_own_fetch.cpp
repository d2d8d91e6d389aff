// The program's own fetch of service files: which downloads it takes over from the engine, what
// its request carries, and the body streamed to a file from a real HTTPS server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "facilities/downloads/fetch_to_file.h"
#include "facilities/downloads/own_fetch.h"
#include "file_fetch_fixture.h"

namespace kestrelbox {
namespace {

// Origin that both addresses of a download are compared with. The cases below depart from it by
// scheme, host or port, and each departure is enough for a refusal.
constexpr const char* kService = "https://app.kestrelbox.com";

TEST(OwnFetch, OnlyTheServicePagesGetsOfServiceFilesAreTakenOver) {
  const std::string file = "https://app.kestrelbox.com/files/get?id=7";
  const struct {
    const char* what;
    // Filled in this order: the method, the address asked for, the address that answered after any
    // redirect, and whether the service's own page asked. An empty last address stands for a
    // download that has no answer yet.
    EngineDownload download;
    bool taken;
  } cases[] = {
      {"the service page's link", {"GET", file, file, true}, true},
      {"a redirect within the service",
       {"GET", file, "https://app.kestrelbox.com/f/7", true},
       true},
      {"another page asked", {"GET", file, file, false}, false},
      {"a form's POST", {"POST", file, file, true}, false},
      {"not HTTP", {"", file, file, true}, false},
      {"another site's file",
       {"GET", "https://files.example/x", "https://files.example/x", true},
       false},
      {"redirected to another site", {"GET", file, "https://files.example/x", true}, false},
      {"redirected from another site", {"GET", "https://files.example/x", file, true}, false},
      {"the service's host over plain http",
       {"GET", "http://app.kestrelbox.com/x", "http://app.kestrelbox.com/x", true},
       false},
      {"another port", {"GET", file, "https://app.kestrelbox.com:8443/x", true}, false},
      {"a blob the page made",
       {"GET", "blob:https://app.kestrelbox.com/5f1c", "blob:https://app.kestrelbox.com/5f1c",
        true},
       false},
      {"no answer yet", {"GET", file, "", true}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fetched_by_program(c.download, kService), c.taken) << c.what;
}

TEST(OwnFetch, TheRequestCarriesWhoAsksAndTheStoresCookiesOnly) {
  // Only Referer and accept-language survive from this list, the latter in its lower-case
  // spelling. A Range of bytes=0-1 let through would ask for two bytes instead of the whole file,
  // and the engine's Cookie gives way to one built from the store as name=value pairs joined by ";
  // ".
  const HttpHeaders engine = {{"Referer", "https://app.kestrelbox.com/app/files"},
                              {"accept-language", "de-DE,de"},
                              {"Authorization", "Basic c2VjcmV0"},
                              {"Cookie", "planted=1"},
                              {"Origin", "https://files.example"},
                              {"Range", "bytes=0-1"},
                              {"X-Page-Header", "1"}};
  EXPECT_EQ(own_fetch_headers(engine, {{"session", "abc"}, {"lang", "de"}}),
            (HttpHeaders{{"Referer", "https://app.kestrelbox.com/app/files"},
                         {"accept-language", "de-DE,de"},
                         {"Cookie", "session=abc; lang=de"}}));
  // No cookie in the store: no Cookie header, whatever the engine's request had.
  EXPECT_EQ(own_fetch_headers({{"Cookie", "planted=1"}}, {}), HttpHeaders{});
  // Nothing that would split a header or a cookie goes out.
  EXPECT_EQ(own_fetch_headers({{"Referer", "https://a/\r\nX-Injected: 1"}},
                              {{"a;b", "1"}, {"c", "2; d=3"}, {"", "4"}, {"ok", "5"}}),
            (HttpHeaders{{"Cookie", "ok=5"}}));
}

using FetchToFile = FileFetchTest;

TEST_F(FetchToFile, TheBodyLandsInTheFileAsItArrivesWithTheGivenHeadersOnly) {
  // 3 MiB and 17 bytes make 3145745, an odd size, so the body can't end on the edge of a
  // power-of-two buffer and the last write is a short one.
  std::string payload(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats only after 251 bytes, a prime, so a lost, doubled or swapped block of a
  // power-of-two size changes the content. Byte 9, for example, is 279 % 251 = 28.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31 % 251);
  server_.answer("/sized", {200, {}, {payload.substr(0, 1000), payload.substr(1000)}});
  // The false leaves the length undeclared, which is why the expected total for this route is 0
  // while received still reaches 6.
  server_.answer("/unsized", {200, {}, {"abc", "def"}, false});
  const struct {
    const char* route;
    std::string body;
    std::uint64_t total;
  } cases[] = {{"/sized", payload, payload.size()}, {"/unsized", "abcdef", 0}};
  for (const auto& c : cases) {
    // The check below compares the whole file, and the second round expects six bytes after a
    // first round of three megabytes, so it relies on open_file handing out an empty file.
    const int fd = open_file();
    ASSERT_GE(fd, 0);
    auto counters = std::make_shared<FetchCounters>();
    Status fetched = fetch_to_file(fetch(c.route, {{"Cookie", "session=abc"}}), fd, counters);
    ::close(fd);
    ASSERT_TRUE(fetched.ok()) << c.route << ": " << fetched.error();
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(file_content() == c.body) << c.route;
    EXPECT_EQ(counters->received, c.body.size()) << c.route;
    EXPECT_EQ(counters->total, c.total) << c.route;
  }
  // The loop runs /sized first, so the front request is the one whose head is checked here.
  const std::string head = server_.requests().front();
  EXPECT_EQ(head.rfind("GET /sized HTTP/1.1\r\n", 0), 0u) << head;
  // The leading line break ties the match to the start of a header line, so the text can't be
  // found inside another header's value.
  EXPECT_NE(head.find("\r\nCookie: session=abc\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Engine/1.0\r\n"), std::string::npos) << head;
  // Accept-Encoding matters for the content too: it would invite a compressed body, whose bytes
  // and length differ from those of the file.
  for (const char* absent : {"Authorization", "Referer", "Accept-Encoding", "Range"})
    EXPECT_EQ(head.find(std::string("\r\n") + absent + ":"), std::string::npos) << absent;
}

// A redirect could take the cookies to another site: it is not followed, like any answer that
// is not a success, and nothing is written.
TEST_F(FetchToFile, AnswersOtherThanSuccessFailWithTheirStatus) {
  server_.answer("/moved", {302, {{"Location", server_.url("/elsewhere")}}, {"moved"}});
  // Answers with success on purpose: if the redirect were followed, the fetch would succeed and
  // the checks below would notice.
  server_.answer("/elsewhere", {200, {}, {"elsewhere"}});
  server_.answer("/missing", {404, {}, {"not here"}});
  const struct {
    const char* route;
    const char* error;
  } cases[] = {{"/moved", "the server answered 302 Found"},
               {"/missing", "the server answered 404 Not Found"}};
  for (const auto& c : cases) {
    const int fd = open_file();
    ASSERT_GE(fd, 0);
    Status fetched = fetch_to_file(fetch(c.route), fd, std::make_shared<FetchCounters>());
    ::close(fd);
    ASSERT_FALSE(fetched.ok()) << c.route;
    EXPECT_EQ(fetched.error(), c.error);
    // Both answers have a body of their own, so an empty file shows that the status is looked at
    // before anything is written.
    EXPECT_EQ(file_content(), "") << c.route;
  }
  for (const std::string& head : server_.requests())
    EXPECT_EQ(head.find("/elsewhere"), std::string::npos) << head;
}

TEST_F(FetchToFile, AFileThatTakesNoBytesOrABrokenBodyFails) {
  server_.answer("/file", {200, {}, {"some bytes"}});
  // Declares more than it sends, then closes the connection.
  server_.answer("/broken", {200, {{"Content-Length", "100"}}, {"half"}, false});
  // O_CREAT makes the descriptor itself valid, so the failure comes from writing: write() on a
  // descriptor opened for reading only gives EBADF, the error 9 expected below.
  const int read_only = open_file(O_RDONLY | O_CREAT);
  ASSERT_GE(read_only, 0);
  Status unwritable = fetch_to_file(fetch("/file"), read_only, std::make_shared<FetchCounters>());
  ::close(read_only);
  ASSERT_FALSE(unwritable.ok());
  EXPECT_EQ(unwritable.error(), "Bad file descriptor (os error 9)");

  const int fd = open_file();
  ASSERT_GE(fd, 0);
  Status broken = fetch_to_file(fetch("/broken"), fd, std::make_shared<FetchCounters>());
  ::close(fd);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("error sending request for url"), std::string::npos)
      << broken.error();
}

// What has come is in the file while the server pauses, and a stop ends the wait.
TEST_F(FetchToFile, APauseWritesWhatCameAndAStopEndsTheWait) {
  // The last flag makes the server stop after the first piece. Ten of the twenty declared bytes
  // arrive, so the fetch can't take the body for complete and keeps waiting.
  server_.answer("/stalled", {200, {}, {"first part", "never sent"}, true, true});
  const int fd = open_file();
  ASSERT_GE(fd, 0);
  auto counters = std::make_shared<FetchCounters>();
  std::string during_pause;
  // fetch_to_file holds the test's thread until it ends, so a second thread has to watch the
  // counters and ask for the stop.
  std::thread stopper([&] {
    while (counters->received == 0) std::this_thread::yield();
    // Read as soon as received leaves zero, which works only if bytes are written to the file
    // before they are counted. Counting first could show an empty file here.
    during_pause = file_content();
    counters->stop = true;
  });
  Status fetched = fetch_to_file(fetch("/stalled"), fd, counters);
  // The join must come before during_pause is read: it is a plain string written by the other
  // thread, with no lock of its own.
  stopper.join();
  ::close(fd);
  EXPECT_EQ(during_pause, "first part");
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(counters->received, std::string("first part").size());
}

}  // namespace
}  // namespace kestrelbox
