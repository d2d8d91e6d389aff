#pragma once
// Showing files in the desktop's file manager over the session bus.
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrelbox {

// Asks org.freedesktop.FileManager1 to ShowItems; when that fails, asks the desktop portal to
// OpenDirectory for the first item. Blocks for the replies: run it on a worker.
Status reveal_items(const std::vector<std::string>& paths);

}  // namespace kestrelbox
