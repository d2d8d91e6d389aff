#pragma once
// Downloads a page starts without the user: a few are fine (a page saving what it just made),
// a stream of them would fill the disk.
#include <cstdint>
#include <deque>

namespace kestrelbox {

inline constexpr std::size_t kUnpromptedDownloadLimit = 3;
inline constexpr std::int64_t kUnpromptedDownloadWindowUs = 5'000'000;

struct UnpromptedDownloads {
  std::deque<std::int64_t> started;  // monotonic microseconds, oldest first
};

// True, and the start counted, while fewer than kUnpromptedDownloadLimit were allowed in the
// last kUnpromptedDownloadWindowUs; refused starts are not counted.
bool allow_unprompted_download(UnpromptedDownloads& downloads, std::int64_t now_us);

}  // namespace kestrelbox
