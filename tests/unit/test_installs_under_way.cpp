// Quitting lets an update installation under way finish, for a bounded time.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "facilities/updater/installs_under_way.h"

namespace kestrelbox {
namespace {

using std::chrono::milliseconds;

TEST(InstallsUnderWay, QuittingWaitsForTheRunningInstallationOnly) {
  InstallsUnderWay installs;
  EXPECT_TRUE(installs.wait_until_none(milliseconds(0)));

  std::promise<void> started;
  std::promise<void> may_finish;
  std::shared_future<void> finish_signal = may_finish.get_future().share();
  std::atomic<bool> finished = false;
  std::thread installer([&] {
    Status done = installs.run([&]() -> Status {
      started.set_value();
      finish_signal.wait();
      finished = true;
      return Error{"dpkg failed"};
    });
    EXPECT_EQ(done.error(), "dpkg failed");  // the installation's own outcome comes back
  });
  started.get_future().wait();

  // Under way: a short wait gives up, and says so.
  EXPECT_FALSE(installs.wait_until_none(milliseconds(50)));
  EXPECT_FALSE(finished);
  // The wait ends as soon as the installation does, not at its limit.
  std::thread releaser([&] { may_finish.set_value(); });
  EXPECT_TRUE(installs.wait_until_none(std::chrono::hours(1)));
  EXPECT_TRUE(finished);
  releaser.join();
  installer.join();
}

}  // namespace
}  // namespace kestrelbox
