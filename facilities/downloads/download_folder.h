#pragma once
// Where downloads land and how they get there: bytes go to a hidden file of ours in the folder,
// which takes its real name only once complete, and never over a file that is already there.
#include <string>

#include "base/result.h"

namespace kestrelbox {

inline constexpr const char* kTemporaryDownloadPrefix = ".kestrelbox-download-";

// The desktop's download folder: `configured` (the XDG user directory) unless it is empty or the
// home directory itself (xdg-user-dirs' way of saying "none"), else `home`/Downloads.
std::string download_folder(const std::string& configured, const std::string& home);

// Creates the folder and its parents when missing.
Status ensure_folder(const std::string& folder);

// A download's bytes go into this companion of our file until they are complete, whether the
// engine or the program itself fetches them.
inline constexpr const char* kEngineDownloadSuffix = ".wkdownload";

// Our hidden file of a download under way, and the descriptor whose exclusive lock tells every
// other process that it is in use: the lock ends with the process however that ends.
struct TemporaryDownload {
  std::string path;
  int lock = -1;
};

// A new empty file ".kestrelbox-download-XXXXXX" in `folder`, created exclusively, already
// locked when its name appears.
Result<TemporaryDownload> create_temporary_download(const std::string& folder);

// Gives the lock up; the file stays.
void release_temporary_download(TemporaryDownload& temporary);

// Creates the companion of `temporary` for the program's own fetch, open for writing; fails when
// it is there already.
Result<int> create_download_companion(const TemporaryDownload& temporary);

// Renames `temporary` (or its companion) into `folder` as `name`, or as "name (1)", "name (2)", ...
// when taken. Each try is atomic and never replaces a file, so two downloads of one name keep both.
// Returns the final path.
Result<std::string> place_download(const std::string& temporary, const std::string& folder,
                                   const std::string& name);

// Removes a temporary download and the engine's companion; ones already gone are fine.
void discard_download(const std::string& temporary);

}  // namespace kestrelbox
