#pragma once
// What downloads of processes that ended without cleaning up (killed, crashed, the session's
// end) left in the download folder.
#include <string>
#include <vector>

namespace kestrelbox {

// Removes from `folder` our temporaries that no process holds locked (those that just took
// their finished bytes are left a while for their owner), the engine's companions of our
// temporaries that are gone, and GIO's ".goutputstream-…" files that no process has open.
// Returns the names removed.
std::vector<std::string> remove_stale_downloads(const std::string& folder);

}  // namespace kestrelbox
