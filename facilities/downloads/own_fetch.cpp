/*
 * Decides from a download's method, asker and origins whether the program fetches it, and builds
 * that request's headers from a short list of allowed names and the cookies given.
 */
#include "facilities/downloads/own_fetch.h"

#include <glib.h>

#include "bridge/origin.h"

namespace kestrelbox {
namespace {

constexpr const char* kCopiedHeaders[] = {"Referer", "Accept-Language"};

bool is_copied(const std::string& name) {
  for (const char* copied : kCopiedHeaders) {
    if (g_ascii_strcasecmp(name.c_str(), copied) == 0) return true;
  }
  return false;
}

// Cookie names and values never hold these; one that does would split the header.
bool fits_cookie_header(const Cookie& cookie) {
  // The explicit lengths 5 and 4 make the NUL one of the characters searched for. An '=' is
  // refused in the name only.
  return !cookie.first.empty() &&
         cookie.first.find_first_of(std::string("=;\r\n\0", 5)) == std::string::npos &&
         cookie.second.find_first_of(std::string(";\r\n\0", 4)) == std::string::npos;
}

}  // namespace

bool fetched_by_program(const EngineDownload& download, const std::string& service_origin) {
  if (download.method != "GET" || !download.asked_by_service_page) return false;
  // Without the empty check, an unknown origin would equal an empty service_origin.
  const std::string origin = url_origin(download.response_url);
  return !origin.empty() && origin == service_origin &&
         url_origin(download.request_url) == service_origin;
}

HttpHeaders own_fetch_headers(const HttpHeaders& engine_request,
                              const std::vector<Cookie>& cookies) {
  HttpHeaders headers;
  for (const auto& [name, value] : engine_request) {
    if (is_copied(name) && check_http_header(name, value)) headers.emplace_back(name, value);
  }
  std::string cookie_header;
  for (const Cookie& cookie : cookies) {
    if (!fits_cookie_header(cookie)) continue;
    if (!cookie_header.empty()) cookie_header += "; ";
    cookie_header += cookie.first + "=" + cookie.second;
  }
  // Pairs a, 1 and b, 2 go out as "a=1; b=2"; with no usable cookie there is no header.
  if (!cookie_header.empty()) headers.emplace_back("Cookie", cookie_header);
  return headers;
}

}  // namespace kestrelbox
