#pragma once
// Which downloads the program fetches itself, streaming the body to disk at the speed of the
// network, instead of through the engine, which hands every chunk to the window's process; and
// what that request may carry. Only what the engine itself would send for the URL goes out.
#include <string>
#include <utility>
#include <vector>

#include "facilities/updater/http_client.h"

namespace kestrelbox {

// What the engine knows of a download when its response has arrived.
struct EngineDownload {
  std::string method;                  // of the request
  std::string request_url;             // as asked for
  std::string response_url;            // after the engine's redirects
  bool asked_by_service_page = false;  // the service's own document asked for it
};

// A GET of the service page for a file of the service, with no redirect through another origin:
// the program's request then carries the service's cookies exactly as the engine's did. Any
// other download (a form's POST, another site's file, blob: and data: URLs) stays with the
// engine.
bool fetched_by_program(const EngineDownload& download, const std::string& service_origin);

using Cookie = std::pair<std::string, std::string>;  // name, value

// The program's request headers: of the engine's request, only those that say who asks in which
// language (Referer, Accept-Language), and the cookies the engine's store holds for the URL as
// one Cookie header. Headers that could not go out as they are (control characters, a name that
// is no HTTP token) are left out.
HttpHeaders own_fetch_headers(const HttpHeaders& engine_request,
                              const std::vector<Cookie>& cookies);

}  // namespace kestrelbox
