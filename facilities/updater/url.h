#pragma once
// Absolute URLs as the WHATWG URL Standard parses and serialises them, far enough for update
// endpoints and download URLs: the special schemes in full (host, port, path, query, fragment),
// other schemes with their scheme lower-cased and the rest percent-encoded as an opaque path.
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrelbox {

// The serialised URL, or the parser's reason ("relative URL without a base", "empty host",
// "invalid port number", "invalid domain character", "invalid IPv4 address",
// "invalid IPv6 address", "invalid international domain name").
Result<std::string> normalize_url(const std::string& text);

// "%XX" (upper-case hexadecimal) for control bytes, DEL, non-ASCII bytes and those `also` picks.
std::string percent_encode(std::string_view text, bool (*also)(unsigned char));

// The scheme of a normalised URL, without the ":".
std::string url_scheme(const std::string& normalized);

}  // namespace kestrelbox
