// Quitting stops the updater's transfers, lets a started installation finish for a bounded
// time, and starts no new installation.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "facilities/updater/http_client.h"
#include "facilities/updater/updater_work.h"
#include "http_test_server.h"

namespace kestrelbox {
namespace {

using std::chrono::milliseconds;

TEST(UpdaterWork, QuittingWaitsForTheRunningInstallationAndStartsNoOther) {
  UpdaterWork work;
  std::promise<void> started;
  std::promise<void> may_finish;
  std::shared_future<void> finish_signal = may_finish.get_future().share();
  std::atomic<bool> finished = false;
  std::thread installer([&] {
    Status done = work.install([&](QuitWatch&) -> Status {
      started.set_value();
      finish_signal.wait();
      finished = true;
      return Error{"dpkg failed"};
    });
    EXPECT_EQ(done.error(), "dpkg failed");  // the installation's own outcome comes back
  });
  started.get_future().wait();

  // Under way: a short wait gives up, and says so.
  EXPECT_FALSE(work.quit_and_wait(milliseconds(50)));
  EXPECT_FALSE(finished);
  // The wait ends as soon as the installation does, not at its limit.
  std::thread releaser([&] { may_finish.set_value(); });
  EXPECT_TRUE(work.quit_and_wait(std::chrono::hours(1)));
  EXPECT_TRUE(finished);
  releaser.join();
  installer.join();

  bool ran = false;
  Status late = work.install([&](QuitWatch&) -> Status {
    ran = true;
    return {};
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(late.error(), "the update was not installed: the program is quitting");
}

TEST(UpdaterWork, QuittingEndsATransferUnderWay) {
  HttpTestServer server(HttpTestServer::Transport::tls);
  // The second half of the body never comes unless released.
  server.answer("/update", {200, {}, {std::string(4096, 'a'), std::string(4096, 'b')}, true, true});
  UpdaterWork work;
  HttpOptions options;
  options.extra_ca_file = HttpTestServer::certificate_file();
  options.stop = work.quitting();
  std::promise<void> first_chunk;
  bool signalled = false;
  Result<FetchedResponse> response = Error{"not run"};
  std::thread downloader([&] {
    work.run([&] {
      response = http_get(server.url("/update"), options,
                          [&](std::string_view, const std::optional<std::string>&) -> Status {
                            if (!std::exchange(signalled, true)) first_chunk.set_value();
                            return {};
                          });
    });
  });
  first_chunk.get_future().wait();

  EXPECT_TRUE(work.quit_and_wait(std::chrono::seconds(20)));
  downloader.join();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "error sending request for url (" + server.url("/update") +
                                  "): the program is quitting");
}

}  // namespace
}  // namespace kestrelbox
