#pragma once
// Where tray images are written for the status-area host to read.
#include <string>

#include "bridge/result.h"

namespace kestrelbox {

// A subdirectory of the runtime directory when there is one (empty or null: none), created with
// its parents. Otherwise a per-user subdirectory of tmp_dir that must be private: created 0700,
// and an existing one must be a real directory owned by us with no group or other access.
Result<std::string> tray_image_dir(const char* runtime_dir, const std::string& tmp_dir);

}  // namespace kestrelbox
