#pragma once
// Files handed over with "--share": the process-wide queue PENDING_FILES and its scan.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrelbox {

struct PendingFile {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
};

// Scans the argument list (program name first) for the paths after "--share". Never fails.
std::vector<PendingFile> collect_pending_files(const std::vector<std::string>& args);

// Operations on PENDING_FILES; each takes its mutex once.
void set_pending_files(std::vector<PendingFile> files);
std::vector<PendingFile> get_pending_files();
void clear_pending_files();
bool has_pending_files();
// True when `path` was handed over with "--share" in this process (survives clearing).
bool is_shared_path(const std::string& path);

// [{"name":..,"path":..,"size":..},...] without blanks.
std::string pending_files_json(const std::vector<PendingFile>& files);

}  // namespace kestrelbox
