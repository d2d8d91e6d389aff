// Downloads that would otherwise run forever: a server that stops sending, and the engine's
// network process ending under them, which the engine never reports to the download.
#include <string>
#include <vector>

#include "desktop/downloads/downloads.h"

namespace kestrelbox {
namespace {

constexpr std::int64_t kStallLimitUs = 60 * G_USEC_PER_SEC;
constexpr guint kStallCheckSeconds = 5;
constexpr const char* kStallReason = "no data received for 60 s";
constexpr const char* kNetworkProcessReason = "the engine's network process ended";

std::vector<WebKitDownload*> running_downloads(const DownloadCenter& center) {
  std::vector<WebKitDownload*> downloads;
  for (const auto& [download, state] : center.running) downloads.push_back(download);
  return downloads;
}

gboolean on_stall_check(gpointer data) {
  auto& center = *static_cast<DownloadCenter*>(data);
  const std::int64_t now = g_get_monotonic_time();
  for (WebKitDownload* download : running_downloads(center)) {
    if (now - center.running.at(download).last_data_us < kStallLimitUs) continue;
    fail_download(download, kStallReason);
    stop_in_engine(download);
  }
  if (!center.running.empty()) return G_SOURCE_CONTINUE;
  center.stall_timer = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace

void watch_running_downloads(DownloadCenter& center) {
  if (center.stall_timer == 0)
    center.stall_timer = g_timeout_add_seconds(kStallCheckSeconds, on_stall_check, &center);
  if (center.watch_network_process) center.watch_network_process();
}

void fail_downloads_of_ended_network_process(DownloadCenter& center) {
  // Asking the engine to cancel them now would wait on the process that is gone.
  for (WebKitDownload* download : running_downloads(center))
    fail_download(download, kNetworkProcessReason);
}

}  // namespace kestrelbox
