/*
 * Decides on each unprompted download from the recent starts kept in a sliding window.
 */
#include "facilities/downloads/download_limit.h"

namespace kestrelbox {

bool allow_unprompted_download(UnpromptedDownloads& downloads, std::int64_t now_us) {
  // After starts at 0, 1 and 2 s, a fourth at 4 s is refused; at 5 s the first has expired.
  while (!downloads.started.empty() &&
         now_us - downloads.started.front() >= kUnpromptedDownloadWindowUs) {
    downloads.started.pop_front();
  }
  if (downloads.started.size() >= kUnpromptedDownloadLimit) return false;
  downloads.started.push_back(now_us);
  return true;
}

}  // namespace kestrelbox
