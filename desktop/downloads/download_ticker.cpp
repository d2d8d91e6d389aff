// The progress the user sees, at most ten times a second however fast the bytes come: the
// engine's reports and the program's own counters are only noted as they move.
#include "desktop/downloads/downloads.h"

namespace kestrelbox {
namespace {

constexpr guint kTickMilliseconds = 100;

// The program's own fetches count on their threads; their numbers are taken in here.
bool take_own_counts(DownloadCenter& center, std::int64_t now_us) {
  bool moved = false;
  for (auto& [download, state] : center.running) {
    if (!state.own_fetch) continue;
    const std::uint64_t received = state.own_fetch->received;
    state.progress.total = state.own_fetch->total;
    if (received == state.progress.received) continue;
    state.progress.received = received;
    state.last_data_us = now_us;
    moved = true;
  }
  return moved;
}

gboolean on_tick(gpointer data) {
  auto& center = *static_cast<DownloadCenter*>(data);
  const bool moved = take_own_counts(center, g_get_monotonic_time()) || center.progress_moved;
  center.progress_moved = false;
  if (moved) show_download_progress(center);
  if (!center.running.empty()) return G_SOURCE_CONTINUE;
  center.progress_timer = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace

void tick_download_progress(DownloadCenter& center) {
  if (center.progress_timer == 0)
    center.progress_timer = g_timeout_add(kTickMilliseconds, on_tick, &center);
}

}  // namespace kestrelbox
