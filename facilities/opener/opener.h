#pragma once
// The facility "opener": URLs and paths handed to the desktop's default applications.
#include <functional>
#include <string>

#include "base/result.h"
#include "bridge/dispatch.h"

namespace kestrelbox {

// open_url, open_path and reveal_item_in_dir; each runs as a task through `spawn`.
Facility opener_facility(std::function<void(std::function<void()>)> spawn);

// The command bodies, answered on the calling thread.
Status open_url(const Body& body);
Status open_path(const Body& body);
Status reveal_item_in_dir(const Body& body);

// A link the user clicked that asks for a new window: opened with the default handler when the
// URL is in the opener's URL scope. Blocks only for the launcher's start.
Status open_clicked_link(const std::string& url);

}  // namespace kestrelbox
