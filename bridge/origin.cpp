#include "bridge/origin.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrelbox {
namespace {

// A URL is read only in the form the web engine serialises URLs in (WHATWG URL). Whatever
// another parser could read differently (a backslash, several "@", percent signs or capitals
// in the host, shortened IPv4 addresses) is refused, so the origin read here is always the one
// the engine enforces for the page.

struct UrlOrigin {
  std::string_view scheme;
  std::string host;              // IPv6 addresses with their brackets
  std::optional<unsigned> port;  // absent when not given or the scheme's default
};

bool is_lower_alpha(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

// [a-z][a-z0-9+.-]* followed by ":"; returns the scheme, or nothing.
std::optional<std::string_view> read_scheme(std::string_view url) {
  if (url.empty() || !is_lower_alpha(url.front())) return std::nullopt;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return url.substr(0, i);
    if (!is_lower_alpha(c) && !is_digit(c) && c != '+' && c != '.' && c != '-') {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Schemes whose hosts the engine parses as domains and addresses, with their default ports.
struct SpecialScheme {
  std::string_view name;
  int default_port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{
    {{"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

bool is_domain(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!is_lower_alpha(c) && !is_digit(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// The engine reads a host whose last label is a number as an IPv4 address in any of several
// notations ("127.1", "0x7f.0.0.1"); only the dotted-decimal form it writes back is taken.
bool ends_in_number(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  if (all_digits) return true;
  if (last.size() < 2 || last[0] != '0' || last[1] != 'x') return false;
  for (char c : last.substr(2)) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool is_canonical_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    unsigned value = 0;
    for (char c : part) {
      if (!is_digit(c)) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Eight 16-bit pieces written in hex, "::" allowed once; the engine's dotted IPv4 tail is not
// part of its own output and is refused.
std::optional<std::array<unsigned, 8>> parse_ipv6(std::string_view text) {
  std::array<unsigned, 8> pieces{};
  std::size_t count = 0;
  std::optional<std::size_t> compress;
  if (text.substr(0, 2) == "::") {
    compress = 0;
    text.remove_prefix(2);
    if (text.empty()) return pieces;
  } else if (!text.empty() && text.front() == ':') {
    return std::nullopt;
  }
  while (true) {
    if (count == 8) return std::nullopt;
    std::size_t length = 0;
    unsigned value = 0;
    while (length < text.size() && length < 5 && is_hex_digit(text[length])) {
      const char c = text[length];
      value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : c - 'a' + 10);
      ++length;
    }
    if (length == 0 || length > 4) return std::nullopt;
    pieces[count++] = value;
    text.remove_prefix(length);
    if (text.empty()) break;
    if (text.front() != ':') return std::nullopt;
    text.remove_prefix(1);
    if (!text.empty() && text.front() == ':') {
      if (compress) return std::nullopt;
      compress = count;
      text.remove_prefix(1);
      if (text.empty()) break;
    } else if (text.empty()) {
      return std::nullopt;
    }
  }
  if (compress) {
    if (count == 8) return std::nullopt;
    std::array<unsigned, 8> spread{};
    const std::size_t tail = count - *compress;
    for (std::size_t i = 0; i < *compress; ++i) spread[i] = pieces[i];
    for (std::size_t i = 0; i < tail; ++i) spread[8 - tail + i] = pieces[*compress + i];
    return spread;
  }
  if (count != 8) return std::nullopt;
  return pieces;
}

// Lower-case hex pieces without leading zeros; the first longest run of two or more zero
// pieces is written as "::".
std::string serialise_ipv6(const std::array<unsigned, 8>& pieces) {
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t length = 0;
    while (i + length < 8 && pieces[i + length] == 0) ++length;
    if (length > best_length) {
      best_start = i;
      best_length = length;
    }
    i += length == 0 ? 1 : length;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    unsigned value = pieces[i];
    do {
      piece.insert(piece.begin(), kHex[value % 16]);
      value /= 16;
    } while (value != 0);
    text += piece;
    if (i != 7) text += ':';
  }
  return text;
}

bool is_canonical_ipv6(std::string_view text) {
  std::optional<std::array<unsigned, 8>> pieces = parse_ipv6(text);
  return pieces && serialise_ipv6(*pieces) == text;
}

// Decimal digits up to 65535, leading zeros allowed as the engine reads them.
std::optional<unsigned> read_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

std::optional<UrlOrigin> read_origin(std::string_view url) {
  std::optional<std::string_view> scheme = read_scheme(url);
  if (!scheme) return std::nullopt;
  std::string_view rest = url.substr(scheme->size() + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  // A special scheme's authority ends at a backslash for the engine but not for others.
  if (authority.find('\\') != std::string_view::npos) return std::nullopt;
  const std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    // The engine writes an "@" inside the user information as "%40", so a second one means
    // the URL did not come from it.
    if (authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
    if (!is_canonical_ipv6(host.substr(1, host.size() - 2))) return std::nullopt;
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    if (!is_domain(host)) return std::nullopt;
  }

  const SpecialScheme* special = special_scheme(*scheme);
  // File URLs have no origin of their own.
  if (special != nullptr && special->default_port < 0) return std::nullopt;
  if (special != nullptr && host.front() != '[' && ends_in_number(host) &&
      !is_canonical_ipv4(host)) {
    return std::nullopt;
  }

  UrlOrigin origin{*scheme, std::string(host), std::nullopt};
  // An empty port ("host:") is no port, as the engine reads it.
  if (!port_text.empty()) {
    origin.port = read_port(port_text);
    if (!origin.port) return std::nullopt;
  }
  if (special != nullptr && origin.port == static_cast<unsigned>(special->default_port)) {
    origin.port.reset();
  }
  return origin;
}

std::string serialise(const UrlOrigin& origin) {
  std::string text = std::string(origin.scheme) + "://" + origin.host;
  if (origin.port) text += ":" + std::to_string(*origin.port);
  return text;
}

}  // namespace

bool is_valid_url(const std::string& text) {
  std::optional<std::string_view> scheme = read_scheme(text);
  if (!scheme || text.size() == scheme->size() + 1) return false;
  // The engine writes URLs in printable ASCII only.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

std::string url_origin(const std::string& url) {
  std::optional<UrlOrigin> origin = read_origin(url);
  return origin ? serialise(*origin) : std::string();
}

Caller caller_from_url(const std::string& url) {
  std::optional<UrlOrigin> origin = read_origin(url);
  if (!origin) return {false, url, {}};
  // A local page shares the asset scheme and host, on any port. A URL expressible relative to
  // the base "shell://localhost/" shares both as well, so this one test covers that form too.
  const bool local = origin->scheme == kAssetScheme && origin->host == "localhost";
  return {local, url, serialise(*origin)};
}

}  // namespace kestrelbox
