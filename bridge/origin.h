#pragma once
// Classifying a caller URL as a local page (the asset scheme) or a remote page.
#include <string>

#include "bridge/invoke.h"

namespace kestrelbox {

inline constexpr const char* kAssetScheme = "shell";

// Scheme + "://" + host (+ ":" + port when not the scheme's default), lower-cased;
// empty when `url` is not an absolute URL with a host.
std::string url_origin(const std::string& url);

// The caller of a call from `url`, with its origin parsed once for every later check.
Caller caller_from_url(const std::string& url);

// True when `text` parses as an absolute URL.
bool is_valid_url(const std::string& text);

}  // namespace kestrelbox
