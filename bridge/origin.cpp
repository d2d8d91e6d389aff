#include "bridge/origin.h"

#include <glib.h>

#include <memory>

#include "bridge/text.h"

namespace kestrelbox {
namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parse_absolute(const std::string& text) {
  // Embedded NULs would silently cut the URL short.
  if (text.find('\0') != std::string::npos) return nullptr;
  return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
}

int default_port(const std::string& scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return -1;
}

}  // namespace

bool is_valid_url(const std::string& text) {
  return parse_absolute(text) != nullptr;
}

std::string url_origin(const std::string& url) {
  UriPtr uri = parse_absolute(url);
  if (!uri) return {};
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (scheme == nullptr || host == nullptr || *host == '\0') return {};

  std::string scheme_text = ascii_lower(scheme);
  std::string origin = scheme_text + "://";
  std::string host_text = ascii_lower(host);
  // GUri strips the brackets of IPv6 literals; an origin keeps them.
  if (host_text.find(':') != std::string::npos) {
    origin += "[" + host_text + "]";
  } else {
    origin += host_text;
  }
  int port = g_uri_get_port(uri.get());
  if (port >= 0 && port != default_port(scheme_text)) origin += ":" + std::to_string(port);
  return origin;
}

namespace {

// Pages of the asset scheme's host. Anything expressible relative to the base URL
// "shell://localhost/" shares that scheme and host, so this one test covers both forms.
bool is_local_origin(const std::string& origin) {
  return origin == std::string(kAssetScheme) + "://localhost";
}

}  // namespace

Caller caller_from_url(const std::string& url) {
  std::string origin = url_origin(url);
  const bool local = is_local_origin(origin);
  return {local, url, std::move(origin)};
}

}  // namespace kestrelbox
