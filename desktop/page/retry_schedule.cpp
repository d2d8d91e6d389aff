#include "desktop/page/retry_schedule.h"

#include <algorithm>

namespace kestrelbox {

std::chrono::seconds retry_delay(int failed_tries) {
  // Doubling stops well before it could overflow.
  const int doublings = std::clamp(failed_tries, 0, 5);
  return std::min(std::chrono::seconds{2 << doublings}, kLongestRetryDelay);
}

}  // namespace kestrelbox
