#pragma once
// How long the window waits before it tries an unreachable page again by itself: soon at first,
// since a start at login usually beats the network by seconds, then every half minute.
#include <chrono>

namespace kestrelbox {

inline constexpr std::chrono::seconds kLongestRetryDelay{30};

// The wait before the next automatic try after `failed_tries` automatic tries that failed since
// the page was last shown anew: 2, 4, 8, 16 s, then 30 s.
std::chrono::seconds retry_delay(int failed_tries);

}  // namespace kestrelbox
