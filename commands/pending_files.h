#pragma once
// Files handed over with "--share": the process-wide queue PENDING_FILES and its scan.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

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
// The command-line path of the file handed over with "--share" in this process (clearing
// the queue does not revoke it) that `path` names: the path itself or the text the page
// was shown for it, where invalid UTF-8 reads as U+FFFD. Fails with the reason when no
// shared file matches, or when the text was shown for more than one.
Result<std::string> shared_file_path(const std::string& path);

// [{"name":..,"path":..,"size":..},...] without blanks.
std::string pending_files_json(const std::vector<PendingFile>& files);

}  // namespace kestrelbox
