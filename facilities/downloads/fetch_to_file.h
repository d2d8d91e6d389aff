#pragma once
// A download the program fetches itself: the body of one GET written to a file as it arrives,
// counted where the window can read it, and given up as soon as it is told to stop.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "facilities/updater/http_client.h"

namespace kestrelbox {

// Shared by the thread that fetches and the window that shows the progress.
struct FetchCounters {
  std::atomic<bool> stop{false};           // set by the window: the transfer ends soon after
  std::atomic<std::uint64_t> received{0};  // bytes written so far
  std::atomic<std::uint64_t> total{0};     // the Content-Length; 0 while unknown
};

struct FileFetch {
  std::string url;
  HttpHeaders headers;  // sent as they are, and nothing else but the user agent
  std::string user_agent;
  std::string extra_ca_file;  // development builds only
};

// Writes the body of a successful (2xx) answer to `fd`, which stays open. Redirects are not
// followed: a redirect, like any status outside 2xx, fails with "the server answered {status}".
// Blocks until the body is complete, fails, or `counters->stop` is set.
Status fetch_to_file(const FileFetch& fetch, int fd,
                     const std::shared_ptr<FetchCounters>& counters);

}  // namespace kestrelbox
