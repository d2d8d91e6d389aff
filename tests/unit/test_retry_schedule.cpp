// An unreachable page is tried again after a growing wait that levels off at half a minute.
#include <gtest/gtest.h>

#include <climits>

#include "desktop/page/retry_schedule.h"

namespace kestrelbox {
namespace {

TEST(RetrySchedule, WaitsGrowThenLevelOff) {
  const struct {
    int failed_tries;
    int seconds;
  } cases[] = {
      {-1, 2}, {0, 2},  {1, 4},  {2, 8},     {3, 16},
      {4, 30}, {5, 30}, {6, 30}, {1000, 30}, {INT_MAX, 30},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retry_delay(c.failed_tries).count(), c.seconds) << c.failed_tries << " failed tries";
}

}  // namespace
}  // namespace kestrelbox
