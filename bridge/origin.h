#pragma once
// Classifying a caller URL as a local page (the asset scheme) or a remote page.
#include <string>

namespace kestrelbox {

inline constexpr const char* kAssetScheme = "shell";

// Scheme + "://" + host (+ ":" + port when not the scheme's default), lower-cased;
// empty when `url` is not an absolute URL with a host.
std::string url_origin(const std::string& url);

bool is_local_page(const std::string& caller_url);

// True when `text` parses as an absolute URL.
bool is_valid_url(const std::string& text);

// True when `url` has exactly the origin `origin` (scheme, host and port).
bool has_origin(const std::string& url, const std::string& origin);

}  // namespace kestrelbox
