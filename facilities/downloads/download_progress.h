#pragma once
// What the window and the launcher show of the downloads under way.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrelbox {

struct DownloadProgress {
  std::string name;
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // 0 when the server did not say
};

// "Bericht.pdf – 42 %", or "Bericht.pdf – 1,5 MB" while the total is unknown; several
// downloads are counted ("3 Downloads – 42 %").
std::string progress_text(const std::vector<DownloadProgress>& running);

// 0..1 over all downloads whose total is known; 0 when none is.
double progress_fraction(const std::vector<DownloadProgress>& running);

// "512 B", "1,5 kB", "12,3 MB", "1,2 GB" (decimal units, German decimal comma).
std::string size_text(std::uint64_t bytes);

}  // namespace kestrelbox
