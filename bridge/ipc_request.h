#pragma once
// Parsing of a custom-scheme ("ipc") request into an invoke request, and the HTTP forms
// of its answers. Plain data in and out, so it runs without a webview.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/byte_handoff.h"
#include "bridge/invoke.h"

namespace kestrelbox {

inline constexpr const char* kCallbackHeader = "Shell-Callback";
inline constexpr const char* kErrorHeader = "Shell-Error";
inline constexpr const char* kInvokeKeyHeader = "Shell-Invoke-Key";
inline constexpr const char* kResponseHeader = "Shell-Response";
// "byte-list" on a raw body that the page receives as a plain array of numbers;
// "byte-list-handoff" on a text body, the token that takes such bytes (bridge/byte_handoff.h).
inline constexpr const char* kBodyHeader = "Shell-Body";
inline constexpr const char* kHandoffBody = "byte-list-handoff";
inline constexpr const char* kChannelIdHeader = "Shell-Channel-Id";

struct HttpRequest {
  std::string method;
  std::string path;                            // URL path as sent, e.g. "/plugin%3Aa%7Cb"
  std::map<std::string, std::string> headers;  // names in lower case; values as raw bytes
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
};

// The outcome of reading a request: either a call to dispatch or an immediate response
// (OPTIONS, 405, 500).
struct ParsedIpcRequest {
  bool is_call = false;
  InvokeRequest request;  // valid when is_call
  HttpResponse response;  // valid when !is_call
};

// Everything except the webview lookup, which the caller does before (500 "failed to acquire
// webview reference").
// Takes the request by value so that a caller can move a large body in.
ParsedIpcRequest parse_ipc_request(HttpRequest http);

// The HTTP response for an answer (status 200, content type, response-status header).
HttpResponse answer_to_http(Answer answer);
// The same, but a large byte list waits in `handoffs` for the origin of `caller_url` and the
// response carries its token; `document` is the one shown when the call came. A page that
// already leaves too many bytes untaken gets a failure instead.
HttpResponse answer_to_http(Answer answer, ByteHandoffs& handoffs, std::uint64_t document,
                            const std::string& caller_url);

// A 500 text/plain response with the CORS headers.
HttpResponse plain_error_response(int status, const std::string& text);

// Decimal unsigned 32-bit number, one optional leading "+", visible ASCII only.
std::optional<std::uint32_t> parse_u32_header(std::string_view value);

// Percent-decoding with invalid UTF-8 replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace kestrelbox
