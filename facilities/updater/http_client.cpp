/*
 * Fetches a URL with curl and hands the body of a successful response to a callback piece by
 * piece. http_get sets up one easy handle per call and a Transfer on its own stack, through which
 * on_header, on_body and on_progress share state with it during curl_easy_perform. A callback that
 * wants to end the transfer records why in the Transfer and returns an abort value; http_get turns
 * that record into an error text afterwards. The remaining functions judge sizes, header fields
 * and status codes without any transfer.
 */
#include "facilities/updater/http_client.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "facilities/updater/url.h"

namespace kestrelbox {
namespace {

constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

// Returned to curl to abort: it differs from every byte count curl hands over.
constexpr size_t kAbortTransfer = CURL_WRITEFUNC_ERROR;

// What stopped a transfer from inside a callback; texts are made after curl returns, since
// the callbacks must not throw into curl.
enum class Stop { none, refused, out_of_memory, failed };

// Borrows the caller's callbacks and stop flag by pointer, so it must not outlive the http_get
// call that made it. `content_length` and `location` describe the latest response of a redirect
// chain, not the first.
struct Transfer {
  const BodyCallback* on_data;
  const std::function<Status()>* on_progress;
  CURL* curl;
  const std::atomic<bool>* quit;              // ends the transfer once set
  std::optional<std::string> content_length;  // the raw value of the current response
  std::string location;                       // the current response's redirect target
  Stop stop = Stop::none;
  Status refusal;  // the body callback's error, when it refused
};

// Keeps `value` without its line end and surrounding blanks.
std::string header_value(std::string_view line, std::size_t colon) {
  // For "Content-Length: 42 \r\n" the line end goes first, leaving " 42 ", and then the blanks,
  // leaving "42". In the other order the trailing blank would hide behind the "\r".
  std::string value(line.substr(colon + 1));
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  const std::size_t start = value.find_first_not_of(" \t");
  const std::size_t end = value.find_last_not_of(" \t");
  return start == std::string::npos ? std::string() : value.substr(start, end - start + 1);
}

bool is_header(std::string_view line, std::size_t colon, std::string_view name) {
  // The lengths are compared first: `line` is not null-terminated, and the bounded comparison then
  // reads exactly the name's bytes. Header names match in any letter case.
  return colon == name.size() && g_ascii_strncasecmp(line.data(), name.data(), colon) == 0;
}

// Called from C: nothing may leave it as an exception.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    const std::string_view line(data, size * count);
    // Each response of a redirect chain starts afresh.
    if (line.rfind("HTTP/", 0) == 0) {
      transfer.content_length.reset();
      transfer.location.clear();
    }
    const std::size_t colon = line.find(':');
    // The blank line that ends the headers has no colon. It is still reported as consumed, because
    // any other count makes curl abort.
    if (colon == std::string_view::npos) return size * count;
    if (is_header(line, colon, "content-length"))
      transfer.content_length = header_value(line, colon);
    if (is_header(line, colon, "location")) transfer.location = header_value(line, colon);
    return size * count;
  } catch (const std::bad_alloc&) {
    transfer.stop = Stop::out_of_memory;
  } catch (...) {
    transfer.stop = Stop::failed;
  }
  return kAbortTransfer;
}

// Called from C: nothing may leave it as an exception.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    long status = 0;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    // Bodies of redirects and error responses are read and thrown away, so the callback sees only
    // 2xx data and http_get can still return a status such as 404.
    if (status < 200 || status >= 300 || !*transfer.on_data) return size * count;
    Status taken =
        (*transfer.on_data)(std::string_view(data, size * count), transfer.content_length);
    if (taken) return size * count;
    transfer.refusal = std::move(taken);
    transfer.stop = Stop::refused;
  } catch (const std::bad_alloc&) {
    transfer.stop = Stop::out_of_memory;
  } catch (...) {
    transfer.stop = Stop::failed;
  }
  return kAbortTransfer;
}

// Called from C, as the transfer goes and at least once a second while it waits.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  // Another thread may set the flag during the transfer, hence the atomic. `stop` stays at none
  // here; http_get recognises this case by curl's abort code together with the flag.
  if (transfer.quit != nullptr && transfer.quit->load()) return 1;
  if (!*transfer.on_progress) return 0;
  try {
    Status going = (*transfer.on_progress)();
    if (going) return 0;
    transfer.refusal = std::move(going);
    transfer.stop = Stop::refused;
  } catch (const std::bad_alloc&) {
    transfer.stop = Stop::out_of_memory;
  } catch (...) {
    transfer.stop = Stop::failed;
  }
  return 1;
}

// The lower-case variable wins when both are set. One that is set but empty counts as unset, so
// the upper-case one gets its turn. The result points into the environment and is not to be freed.
const char* environment_value(const char* upper, const char* lower_name) {
  const char* value = std::getenv(lower_name);
  if (value == nullptr || *value == '\0') value = std::getenv(upper);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The proxy for `url` from the usual variables, upper or lower case; NO_PROXY goes to curl.
void use_environment_proxy(CURL* curl, const std::string& url) {
  const bool https = url.rfind("https:", 0) == 0;
  const char* proxy = https ? environment_value("HTTPS_PROXY", "https_proxy")
                            : environment_value("HTTP_PROXY", "http_proxy");
  if (proxy == nullptr) proxy = environment_value("ALL_PROXY", "all_proxy");
  // The empty string tells curl to use no proxy at all; leaving the option unset would make curl
  // look up the proxy variables by itself.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy : "");
  if (const char* no_proxy = environment_value("NO_PROXY", "no_proxy"))
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy);
}

// The system roots plus the development certificate, as one in-memory bundle.
std::string ca_bundle_with(const std::string& extra_file) {
  // A file that cannot be read adds nothing. With neither readable the bundle is empty, and
  // http_get then leaves curl's default roots in place.
  std::string bundle;
  for (const std::string& path : {std::string(kSystemRoots), extra_file}) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
      bundle.append(contents, length);
      // Keeps the last line of one PEM file from running into the first line of the next when the
      // file lacks a final newline.
      bundle += "\n";
      g_free(contents);
    }
  }
  return bundle;
}

// "1 GiB", "64 KiB", "800 bytes".
std::string size_text(std::uint64_t bytes) {
  // Units are tried from the largest down, and only an exact multiple is shortened: 65536 gives
  // "64 KiB", but 1536 gives "1536 bytes".
  for (const auto& [unit, name] :
       {std::pair{1ull << 30, "GiB"}, std::pair{1ull << 20, "MiB"}, std::pair{1ull << 10, "KiB"}}) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + " " + name;
  }
  return std::to_string(bytes) + " bytes";
}

void init_curl_once() {
  // curl's global setup has to be complete before any handle is used, and callers may arrive on
  // several threads at once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<FetchedResponse> http_get(const std::string& url, const HttpOptions& options,
                                 const BodyCallback& on_data) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Error{"failed to create the HTTP client"};
  Transfer transfer{&on_data, &options.on_progress, curl, options.stop.get(), {},
                    {},       Stop::none,           {}};
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, so the temporary string may go at once. The list itself
  // must live until the transfer is over.
  for (const auto& [name, value] : options.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  const std::string bundle =
      options.extra_ca_file.empty() ? std::string() : ca_bundle_with(options.extra_ca_file);
  // With NOCOPY curl reads the bytes of `bundle` in place, so `bundle` has to stay alive and
  // unchanged until the handle is cleaned up.
  curl_blob ca_blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
  // Plain http anywhere in the chain would let the network swap the manifest or the file.
  const char* protocols = options.allow_plain_http ? "http,https" : "https";

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  // The redirect option is separate from the one for the first URL; without it a redirect would be
  // held to curl's own default list of protocols.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Keeps curl from using signals for its timeouts, which would disturb the other threads of the
  // process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // Progress reporting is off by default, and curl would then never call on_progress: neither the
  // stop flag nor the caller's progress check would be looked at.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // The blob replaces curl's default roots rather than adding to them, which is why ca_bundle_with
  // puts the system roots in as well.
  if (!bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca_blob);
  if (options.receive_buffer > 0)
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, options.receive_buffer);
  if (options.timeout)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  // A proxy given in the options wins over the HTTP_PROXY family, which is then not consulted.
  if (options.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy->c_str());
  } else {
    use_environment_proxy(curl, url);
  }

  const CURLcode code = curl_easy_perform(curl);
  FetchedResponse response;
  // The status must be read before the cleanup frees the handle. After redirects it is that of the
  // last response, and it stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Looked at before `code`, since curl reports a callback's abort only as a general write or
  // abort error and knows nothing of the reason.
  switch (transfer.stop) {
    case Stop::refused:
      return Error{transfer.refusal.error()};
    case Stop::out_of_memory:
      return Error{"error reading response body: out of memory"};
    case Stop::failed:
      return Error{"error reading response body: the body could not be handled"};
    case Stop::none:
      break;
  }
  // A `location` shows that a redirect led to the unsupported protocol. When the first URL itself
  // has one, no response has come, `location` is empty and the general error below is used.
  if (code == CURLE_UNSUPPORTED_PROTOCOL && !transfer.location.empty()) {
    return Error{"error following redirect for url (" + url + "): the redirect to " +
                 transfer.location + " does not use a secure protocol like `https`"};
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.quit != nullptr && transfer.quit->load())
    return Error{"error sending request for url (" + url + "): the program is quitting"};
  if (code != CURLE_OK) {
    // curl does not fill the buffer for every failure; it starts zeroed, so an empty one means the
    // generic text for the code has to do.
    const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return Error{"error sending request for url (" + url + "): " + detail};
  }
  // Any completed exchange counts as success here, a 404 or 500 included: the caller has to look
  // at `status`.
  return response;
}

Status check_body_size(std::uint64_t received, const std::optional<std::string>& content_length,
                       std::uint64_t limit, const std::string& what) {
  // A missing or unreadable length counts as 0 below, so then the bytes received decide alone. A
  // readable one above the limit fails the check however little has arrived. The limit itself is
  // allowed: with 1024, a body of 1024 bytes passes and one of 1025 does not.
  const std::optional<std::uint64_t> declared =
      content_length ? parse_content_length(*content_length) : std::nullopt;
  if (received <= limit && declared.value_or(0) <= limit) return {};
  return Error{"error reading response body: " + what + " is larger than " + size_text(limit)};
}

std::optional<std::uint64_t> parse_content_length(const std::string& value) {
  for (const char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  std::string_view digits = value;
  // One leading plus is accepted, so "+42" gives 42, while "+" alone, "-1" and "4 2" give nothing.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With `total` at 1844674407370955161 a next digit of 5
    // still fits and gives exactly UINT64_MAX; a 6 lowers the bound to 1844674407370955160 and is
    // rejected.
    if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

// A name needs at least one character, each an ASCII letter, a digit or one of the listed symbols.
// A value may be empty but must hold no CR, LF or NUL: a line break would end the header and start
// another, and a NUL would cut it short as a C string.
Status check_http_header(const std::string& name, const std::string& value) {
  static const std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return g_ascii_isalnum(c) || kTokenSymbols.find(c) != std::string_view::npos;
  });
  if (!token) return Error{"invalid HTTP header name"};
  // The explicit length 3 is needed to get the NUL into the set, as the literal alone would stop
  // before it.
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return Error{"failed to parse header value"};
  return {};
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kReasons[] = {{200, "OK"},
                                                          {201, "Created"},
                                                          {202, "Accepted"},
                                                          {204, "No Content"},
                                                          {206, "Partial Content"},
                                                          {301, "Moved Permanently"},
                                                          {302, "Found"},
                                                          {303, "See Other"},
                                                          {304, "Not Modified"},
                                                          {307, "Temporary Redirect"},
                                                          {308, "Permanent Redirect"},
                                                          {400, "Bad Request"},
                                                          {401, "Unauthorized"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {405, "Method Not Allowed"},
                                                          {408, "Request Timeout"},
                                                          {410, "Gone"},
                                                          {429, "Too Many Requests"},
                                                          {500, "Internal Server Error"},
                                                          {501, "Not Implemented"},
                                                          {502, "Bad Gateway"},
                                                          {503, "Service Unavailable"},
                                                          {504, "Gateway Timeout"}};
  // A code outside the table keeps its number: 418 gives "418 <unknown status code>", where 404
  // gives "404 Not Found".
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace kestrelbox
