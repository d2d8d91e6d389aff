#pragma once
// HTTP GET for the updater over libcurl: redirects (at most 10), proxies from the settings or the
// environment, no Accept-Encoding, the body streamed to a callback as it arrives.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/result.h"

namespace kestrelbox {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpOptions {
  std::string user_agent;
  HttpHeaders headers;
  std::optional<std::string> proxy;  // for every scheme; none: the proxy environment variables
  std::optional<std::chrono::milliseconds> timeout;  // for the whole request
  std::string extra_ca_file;  // a development certificate trusted beside the system roots
};

struct FetchedResponse {
  long status = 0;
  std::optional<std::string> content_length;  // the header's raw value, when sent
  std::string body;                           // only what `on_data` did not take
};

// Receives the body of a successful (2xx) response chunk by chunk, with that response's raw
// Content-Length value when it sent one.
using BodyCallback =
    std::function<void(std::string_view chunk, const std::optional<std::string>& content_length)>;

// Bodies that `on_data` does not take are collected in the response. Failures carry the
// client's error text.
Result<FetchedResponse> http_get(const std::string& url, const HttpOptions& options,
                              const BodyCallback& on_data = {});

// A Content-Length value as a decimal unsigned 64-bit number ("+" allowed, digits only).
std::optional<std::uint64_t> parse_content_length(const std::string& value);

// Header names must be HTTP tokens and values free of CR, LF and NUL.
Status check_http_header(const std::string& name, const std::string& value);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace kestrelbox
