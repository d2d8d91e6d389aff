#include "bridge/ipc_request.h"

#include <limits>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "bridge/json_depth.h"
#include "bridge/origin.h"

namespace kestrelbox {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kJson = "application/json";

void add_cors_headers(HttpResponse& response) {
  static const std::string kExposed = std::string(kResponseHeader) + ", " + kBodyHeader;
  response.headers["Access-Control-Allow-Origin"] = "*";
  response.headers["Access-Control-Expose-Headers"] = kExposed;
}

// What a header value must be to be read as text: visible ASCII, spaces and tabs.
bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61).
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool is_quoted_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character, which must not be the closing quote: in the four characters
      // "a\" the backslash at index 2 moves i to 3, and 3 + 1 reaches the size, so the text is
      // refused.
      if (++i + 1 >= text.size()) return false;
    } else if (text[i] == '"') {
      return false;
    }
  }
  return true;
}

// One "; name=value" parameter after the essence; an empty one may only close the text.
bool is_parameter(std::string_view text, bool last) {
  std::string_view parameter = trim(text);
  if (parameter.empty()) return last;  // a trailing ";"
  std::size_t equals = parameter.find('=');
  if (equals == std::string_view::npos || !is_token(parameter.substr(0, equals))) return false;
  std::string_view value = parameter.substr(equals + 1);
  return is_token(value) || is_quoted_string(value);
}

// type "/" subtype, then any number of "; name=value" parameters.
bool is_media_type(std::string_view text) {
  std::size_t end = text.find(';');
  std::string_view essence = trim(text.substr(0, end));
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) ||
      !is_token(essence.substr(slash + 1))) {
    return false;
  }
  if (end == std::string_view::npos) return true;
  // The parameters, split at each ';' outside a quoted string.
  bool quoted = false;
  std::size_t start = end + 1;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (quoted && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == ';') {
      if (!is_parameter(text.substr(start, i - start), false)) return false;
      start = i + 1;
    }
  }
  return is_parameter(text.substr(start), true);
}

// The pointer leads into http.headers, so it must not be used after the headers are moved away.
const std::string* find_header(const HttpRequest& http, const std::string& lower_name) {
  auto it = http.headers.find(lower_name);
  return it == http.headers.end() ? nullptr : &it->second;
}

// Reads one of the bridge's own headers as text; the view points into `http`.
Result<std::string_view> bridge_header_text(const HttpRequest& http, const std::string& lower_name,
                                            const char* display_name) {
  const std::string* value = find_header(http, lower_name);
  if (value == nullptr) return Error{std::string("missing ") + display_name + " header"};
  if (!is_visible_ascii(*value)) {
    return Error{std::string(display_name) + " header value must be a string"};
  }
  return std::string_view(*value);
}

Result<std::uint32_t> bridge_header_u32(const HttpRequest& http, const std::string& lower_name,
                                        const char* display_name) {
  Result<std::string_view> text = bridge_header_text(http, lower_name, display_name);
  if (!text) return Error{text.error()};
  std::optional<std::uint32_t> number = parse_u32_header(*text);
  if (!number) return Error{std::string(display_name) + " header value must be a numeric string"};
  return *number;
}

// Leaves is_call untouched; parse_ipc_request sets it only for a complete call.
ParsedIpcRequest immediate(HttpResponse response) {
  ParsedIpcRequest parsed;
  parsed.response = std::move(response);
  return parsed;
}

}  // namespace

std::optional<std::uint32_t> parse_u32_header(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

std::string percent_decode_lossy(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return utf8_lossy(text);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];  // a stray '%' stays as it is
    }
  }
  return utf8_lossy(decoded);
}

HttpResponse plain_error_response(int status, const std::string& text) {
  HttpResponse response;
  response.status = status;
  response.headers["Content-Type"] = "text/plain";
  response.body = text;
  add_cors_headers(response);
  return response;
}

HttpResponse answer_to_http(Answer answer) {
  HttpResponse response;
  // A failed command also gets status 200; the page tells it from success by the response header.
  response.status = 200;
  const bool raw = answer.kind == Answer::Kind::Bytes || answer.kind == Answer::Kind::ByteList;
  response.headers["Content-Type"] = raw ? std::string(kOctetStream) : std::string(kJson);
  response.headers[kResponseHeader] = answer.kind == Answer::Kind::Error ? "error" : "ok";
  // Tells the transport script to hand the page a plain array instead of an ArrayBuffer.
  if (answer.kind == Answer::Kind::ByteList) response.headers[kBodyHeader] = "byte-list";
  response.body = std::move(answer.data);
  add_cors_headers(response);
  return response;
}

HttpResponse answer_to_http(Answer answer, ByteHandoffs& handoffs, std::uint64_t document,
                            const std::string& caller_url) {
  // Other kinds and short lists travel in the body: 65535 bytes still do, 65536 are handed off.
  if (answer.kind != Answer::Kind::ByteList || answer.data.size() < kHandoffMinBytes)
    return answer_to_http(std::move(answer));
  Result<std::string> token = handoffs.put(document, caller_url, std::move(answer.data));
  // A refused handoff reaches the page as a failed call with the store's text; the bytes were
  // already moved away and are not sent another way.
  if (!token) return answer_to_http(Answer::failure(token.error()));
  HttpResponse response;
  response.headers["Content-Type"] = "text/plain";
  response.headers[kResponseHeader] = "ok";
  response.headers[kBodyHeader] = kHandoffBody;
  response.body = std::move(*token);
  add_cors_headers(response);
  return response;
}

ParsedIpcRequest parse_ipc_request(HttpRequest http) {
  if (http.method == "OPTIONS") {
    HttpResponse response;
    response.headers["Access-Control-Allow-Headers"] = "*";
    add_cors_headers(response);
    return immediate(std::move(response));
  }
  if (http.method != "POST") {
    return immediate(plain_error_response(405, "only POST and OPTIONS are allowed"));
  }

  std::string_view path = http.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string command = percent_decode_lossy(path);

  // The header map's keys are lower case; each name is spelled once, in the header file.
  static const std::string kContentTypeName = "content-type";
  static const std::string kOriginName = "origin";
  static const std::string kInvokeKeyName = ascii_lower(kInvokeKeyHeader);
  static const std::string kCallbackName = ascii_lower(kCallbackHeader);
  static const std::string kErrorName = ascii_lower(kErrorHeader);

  std::string_view media_type = kOctetStream;
  if (const std::string* value = find_header(http, kContentTypeName);
      value != nullptr && is_visible_ascii(*value)) {
    if (!is_media_type(*value)) return immediate(plain_error_response(500, "unknown content type"));
    media_type = trim(*value);
  }

  Result<std::string_view> invoke_key = bridge_header_text(http, kInvokeKeyName, kInvokeKeyHeader);
  if (!invoke_key) return immediate(plain_error_response(500, invoke_key.error()));

  const std::string* origin = find_header(http, kOriginName);
  if (origin == nullptr) return immediate(plain_error_response(500, "missing Origin header"));
  if (!is_visible_ascii(*origin)) {
    return immediate(plain_error_response(500, "Origin header value must be a string"));
  }
  if (!is_valid_url(*origin)) {
    return immediate(plain_error_response(500, "Origin header is not a valid URL"));
  }

  Result<std::uint32_t> callback = bridge_header_u32(http, kCallbackName, kCallbackHeader);
  if (!callback) return immediate(plain_error_response(500, callback.error()));
  Result<std::uint32_t> error = bridge_header_u32(http, kErrorName, kErrorHeader);
  if (!error) return immediate(plain_error_response(500, error.error()));

  ParsedIpcRequest parsed;
  InvokeRequest& request = parsed.request;
  // Exactly these two spellings, without parameters: the page's transport sends no other.
  if (media_type == kOctetStream) {
    request.body = std::move(http.body);
  } else if (media_type == kJson) {
    if (http.body.empty()) {
      request.body = nlohmann::json::object();
    } else {
      if (Status depth = check_json_depth(http.body); !depth) {
        return immediate(plain_error_response(500, depth.error()));
      }
      try {
        request.body = nlohmann::json::parse(http.body);
      } catch (const nlohmann::json::exception& e) {
        return immediate(plain_error_response(500, e.what()));
      }
    }
  } else {
    return immediate(plain_error_response(
        500, "content type " + std::string(media_type) + " is not implemented"));
  }

  parsed.is_call = true;
  request.cmd = std::move(command);
  request.callback = *callback;
  request.error = *error;
  request.url = *origin;
  request.invoke_key = *invoke_key;
  request.headers = std::move(http.headers);
  return parsed;
}

}  // namespace kestrelbox
