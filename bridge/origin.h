#pragma once
// Classifying a caller URL as a local page (the asset scheme) or a remote page. URLs are read
// only in the canonical form the web engine writes them in, so the origin found here is the one
// the engine enforces; anything else has no origin.
#include <string>

#include "bridge/invoke.h"

namespace kestrelbox {

inline constexpr const char* kAssetScheme = "shell";

// Scheme + "://" + host (+ ":" + port when not the scheme's default); empty when `url` is not a
// canonical absolute URL with a host (a backslash or several "@" in the authority, capitals or
// percent signs in the host, an IPv4 or IPv6 address not written in its canonical form).
std::string url_origin(const std::string& url);

// The caller of a call from `url`, with its origin parsed once for every later check.
Caller caller_from_url(const std::string& url);

// True when `text` is a lower-case scheme, ":" and something after it, in printable ASCII.
bool is_valid_url(const std::string& text);

}  // namespace kestrelbox
