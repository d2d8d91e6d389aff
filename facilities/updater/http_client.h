#pragma once
// HTTP GET for the updater over libcurl: https only unless plain http is allowed, redirects (at
// most 10), proxies from the settings or the environment, no Accept-Encoding, the body streamed
// to a callback as it arrives.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kestrelbox {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions {
  std::string user_agent;
  HttpHeaders headers;
  std::optional<std::string> proxy;  // for every scheme; none: the proxy environment variables
  std::optional<std::chrono::milliseconds> timeout;  // for the whole request
  std::string extra_ca_file;      // a development certificate trusted beside the system roots
  bool allow_plain_http = false;  // http besides https, for the request and every redirect
  // Off: a redirect answer is the response, and nothing the request carries goes elsewhere.
  bool follow_redirects = true;
  long receive_buffer = 0;  // bytes read from the network at a time; 0: the client's default
  // Called as the transfer goes and at least once a second while it waits; an error ends the
  // request with that error.
  std::function<Status()> on_progress{};
  // Once set, the transfer ends at its next progress report (at least once a second).
  std::shared_ptr<const std::atomic<bool>> stop;
};

struct FetchedResponse {
  long status = 0;
};

// Receives the body of a successful (2xx) response chunk by chunk, with that response's raw
// Content-Length value when it sent one. An error stops the transfer, and the request fails
// with that error's text. Bodies of other responses are dropped.
using BodyCallback =
    std::function<Status(std::string_view chunk, const std::optional<std::string>& content_length)>;

// Failures carry the client's error text.
Result<FetchedResponse> http_get(const std::string& url, const HttpOptions& options,
                                 const BodyCallback& on_data);

// Refuses a body that says (Content-Length) or shows (`received` so far, this chunk included)
// that it is larger than `limit`: "error reading response body: {what} is larger than 1 MiB".
Status check_body_size(std::uint64_t received, const std::optional<std::string>& content_length,
                       std::uint64_t limit, const std::string& what);

// A Content-Length value as a decimal unsigned 64-bit number ("+" allowed, digits only).
std::optional<std::uint64_t> parse_content_length(const std::string& value);

// Header names must be HTTP tokens and values free of CR, LF and NUL.
Status check_http_header(const std::string& name, const std::string& value);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace kestrelbox
