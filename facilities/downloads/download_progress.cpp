/*
 * Condenses the running downloads into one fraction and one line of text. progress_text takes its
 * percentage from progress_fraction, but shows the bytes received through size_text as soon as one
 * total is unknown.
 */
#include "facilities/downloads/download_progress.h"

#include <cstdio>

namespace kestrelbox {

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // Stops at the last unit, so larger values just grow there: 5,000 TB stays in TB.
  while (value >= 1000 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  std::string out = text;
  out[out.find('.')] = ',';
  return out;
}

double progress_fraction(const std::vector<DownloadProgress>& running) {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  for (const DownloadProgress& download : running) {
    if (download.total == 0) continue;
    // Capped at the total, so a download that exceeds its announced size neither lifts the
    // fraction above 1 nor hides what others still lack.
    received += download.received < download.total ? download.received : download.total;
    total += download.total;
  }
  return total == 0 ? 0.0 : static_cast<double>(received) / static_cast<double>(total);
}

std::string progress_text(const std::vector<DownloadProgress>& running) {
  if (running.empty()) return {};
  const std::string subject =
      running.size() == 1 ? running.front().name : std::to_string(running.size()) + " Downloads";
  bool all_known = true;
  std::uint64_t received = 0;
  for (const DownloadProgress& download : running) {
    all_known = all_known && download.total != 0;
    received += download.received;
  }
  if (!all_known) return subject + " – " + size_text(received);
  // Truncates: 999 of 1000 bytes show as 99 %, not 100 %.
  const int percent = static_cast<int>(progress_fraction(running) * 100);
  return subject + " – " + std::to_string(percent) + " %";
}

}  // namespace kestrelbox
