#pragma once
// Which origin asked for a navigation that may turn into a download, from what the engine
// attaches to the request: a page can drop that, but never make it name another origin.
#include <string>

namespace kestrelbox {

// For a blob: URL, the origin that made the blob (only its documents can); otherwise the
// origin of the Referer the engine set from the requesting document. Empty when unknown: a
// page that sends no referrer, a data: URL, a load no document asked for.
std::string download_requester(const std::string& url, const std::string& referer);

}  // namespace kestrelbox
