/*
 * Turns a URL into one normal form, or returns the reason why it can't. normalize_url cleans the
 * text and reads the scheme; web schemes are then split into fragment, query, authority and path,
 * and each piece is checked or encoded by its own helper before the URL is put together again.
 * Other schemes, and "file", keep their remainder unsplit. Hosts go through parse_host, which also
 * recognises IPv4 and IPv6 addresses. The functions keep no state between calls.
 */
#include "facilities/updater/url.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrelbox {
namespace {

bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns -1 for a scheme with no default port. is_special builds on this list, so a scheme added
// here also gets the full host and path parsing.
int default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special(const std::string& scheme) {
  return default_port(scheme) != -1 || scheme == "file";
}

// Percent-encodes the bytes that `in_set` selects, and every control and non-ASCII byte.
template <class Set>
std::string encode(std::string_view text, Set in_set) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Without the cast, a byte from 0x80 up could be negative and index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    // UTF-8 is encoded byte by byte, so the bytes C3 A9 become "%C3%A9". None of the sets below
    // contains "%", so an existing "%20" is not encoded twice.
    if (c < 0x20 || c >= 0x7F || in_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool in_fragment_set(unsigned char c) {
  return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// The apostrophe is encoded only in queries of special URLs; in_path_set passes false and leaves
// it as it is.
bool in_query_set(unsigned char c, bool special) {
  return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || (special && c == '\'');
}
bool in_path_set(unsigned char c) {
  return in_query_set(c, false) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
// Adds the characters that separate the parts of an authority, so that a user name such as "a@b"
// can't move the start of the host. The range covers "[", "\" and "]".
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= ']') || c == '|';
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%41" becomes "A", while "%4" at the end and "%zz" stay as written.
    if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) &&
        g_ascii_isxdigit(text[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 +
                               g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The length tests keep a lone "0" decimal. "0x" with nothing after it has the value 0, and
  // "010" is octal 8.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = g_ascii_xdigit_value(c);
    if (digit < 0 || digit >= radix || (radix == 10 && !g_ascii_isdigit(c))) return std::nullopt;
    value = value * radix + digit;
    // Stops long before the 64-bit value could overflow. The exact limit depends on the number of
    // parts and is applied in ipv4_host.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;
  }
  return value;
}

// A host whose last label is a number is an IPv4 address, or invalid.
Result<std::optional<std::string>> ipv4_host(const std::string& host) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    // For the last part `dot` is npos, and substr cuts the oversized count down to the end of the
    // text.
    parts.push_back(host.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed, so "1.2.3.4." still has four parts.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string& last = parts.back();
  const bool last_numeric =
      !last.empty() && (last.find_first_not_of("0123456789") == std::string::npos ||
                        ((last.rfind("0x", 0) == 0 || last.rfind("0X", 0) == 0) &&
                         last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos));
  // An empty optional means an ordinary name. Past this point each part must be a number, so
  // "example.1" is an error and not a name.
  if (!last_numeric) return std::optional<std::string>{};
  if (parts.size() > 4) return Error{"invalid IPv4 address"};
  std::vector<std::uint64_t> numbers;
  for (const std::string& part : parts) {
    std::optional<std::uint64_t> number = ipv4_number(part);
    if (!number) return Error{"invalid IPv4 address"};
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error{"invalid IPv4 address"};
  }
  // The last part fills all the bytes that the others leave: below 2^8 with four parts, below 2^32
  // with one.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Error{"invalid IPv4 address"};
  std::uint64_t address = numbers.back();
  // For "127.1" the last part gives 1 and 127 is shifted by 24 bits, which makes 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::optional<std::string>(
      std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
      std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255));
}

Result<std::string> parse_host(std::string_view input) {
  if (input.empty()) return Error{"empty host"};
  if (input.front() == '[') {
    if (input.back() != ']') return Error{"invalid IPv6 address"};
    const std::string inner(input.substr(1, input.size() - 2));
    GInetAddress* address = g_inet_address_new_from_string(inner.c_str());
    if (address == nullptr || g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV6) {
      if (address) g_object_unref(address);
      return Error{"invalid IPv6 address"};
    }
    gchar* text = g_inet_address_to_string(address);
    std::string host = "[" + std::string(text) + "]";
    g_free(text);
    g_object_unref(address);
    return host;
  }
  // Escapes are decoded before the name is examined, so "%65xample.com" and "example.com" give the
  // same host.
  std::string decoded = percent_decode(input);
  // With an explicit length, a NUL byte counts as invalid. A decoded "%00" therefore fails here,
  // before c_str() could cut the name short.
  if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr))
    return Error{"invalid international domain name"};
  gchar* ascii = g_hostname_to_ascii(decoded.c_str());
  if (ascii == nullptr) return Error{"invalid international domain name"};
  std::string host = ascii;
  g_free(ascii);
  for (char& c : host) c = lower(c);
  if (host.empty()) return Error{"empty host"};
  // Runs after decoding, so that a "%2F" which became "/" is refused and can't end the host early
  // in the rebuilt URL.
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return Error{"invalid domain character"};
  }
  Result<std::optional<std::string>> ipv4 = ipv4_host(host);
  if (!ipv4) return Error{ipv4.error()};
  return ipv4->value_or(host);
}

bool is_single_dot(const std::string& segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

// Takes its own copy to lower-case, so escaped dots match in either case while the caller's
// segment stays unchanged.
bool is_double_dot(std::string segment) {
  for (char& c : segment) c = lower(c);
  return segment == ".." || segment == ".%2e" || segment == "%2e." || segment == "%2e%2e";
}

// The path of a special URL: "\" counts as "/", dot segments resolved, each segment encoded.
std::string normalize_path(std::string_view path) {
  std::vector<std::string> segments;
  std::string current;
  // `last` means that no slash follows. A final dot segment then leaves an empty segment, which
  // keeps the trailing slash: "/a/b/.." becomes "/a/". A ".." at the root has nothing to remove
  // and is dropped.
  const auto finish = [&](bool last) {
    if (is_double_dot(current)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(current)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(current, in_path_set));
    }
    current.clear();
  };
  // The leading "/" starts the path; every later one ends a segment.
  std::size_t i = (!path.empty() && (path[0] == '/' || path[0] == '\\')) ? 1 : 0;
  for (; i < path.size(); ++i) {
    if (path[i] == '/' || path[i] == '\\') {
      finish(false);
    } else {
      current += path[i];
    }
  }
  // Runs even for an empty path, whose one empty segment becomes "/".
  finish(true);
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

}  // namespace

Result<std::string> normalize_url(const std::string& text) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_c0_or_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_c0_or_space(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string input;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') input += text[i];
  }

  std::size_t colon = 0;
  if (input.empty() || !is_ascii_alpha(input[0])) return Error{"relative URL without a base"};
  while (colon < input.size() && (g_ascii_isalnum(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.'))
    ++colon;
  // In "example.com/x" the scan stops at "/", so the text counts as relative.
  if (colon >= input.size() || input[colon] != ':') return Error{"relative URL without a base"};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) scheme += lower(input[i]);
  // `rest` and the views cut from it point into `input`, which must stay unchanged until the URL
  // is built.
  std::string_view rest = std::string_view(input).substr(colon + 1);

  if (!is_special(scheme) || scheme == "file") {
    // Opaque or non-special: kept as written, with its bytes made ASCII.
    return scheme + ":" + encode(rest, [](unsigned char) { return false; });
  }

  // The fragment and the query come off first; what remains is the authority and path.
  std::optional<std::string> fragment;
  // The fragment is cut first because a "?" after "#" belongs to it.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = encode(rest.substr(hash + 1), in_fragment_set);
    rest = rest.substr(0, hash);
  }
  // Optional rather than empty text, so that a bare "?" at the end is kept.
  std::optional<std::string> query;
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = encode(rest.substr(mark + 1), [](unsigned char c) { return in_query_set(c, true); });
    rest = rest.substr(0, mark);
  }
  std::size_t slashes = 0;
  while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
  rest = rest.substr(slashes);
  const std::size_t authority_end = rest.find_first_of("/\\");
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::string userinfo;
  // The last "@" separates the credentials, so in "a@b@host" the user is "a@b", written as
  // "a%40b".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const std::size_t split = credentials.find(':');
    const std::string user = encode(credentials.substr(0, split), in_userinfo_set);
    const std::string password = split == std::string_view::npos
                                     ? ""
                                     : encode(credentials.substr(split + 1), in_userinfo_set);
    // Empty credentials vanish with their "@", and an empty password loses its colon: "user:@"
    // becomes "user@".
    if (!user.empty() || !password.empty())
      userinfo = user + (password.empty() ? "" : ":" + password) + "@";
  }
  std::string_view host_text = authority;
  std::string port;
  const std::size_t port_colon = authority.rfind(':');
  // In "[::1]" the last colon lies inside the brackets and is no port separator; in "[::1]:8080"
  // it comes after them.
  if (port_colon != std::string_view::npos &&
      (authority.front() != '[' || authority.rfind(']') < port_colon)) {
    host_text = authority.substr(0, port_colon);
    const std::string_view digits = authority.substr(port_colon + 1);
    if (!digits.empty()) {
      if (digits.find_first_not_of("0123456789") != std::string_view::npos)
        return Error{"invalid port number"};
      // Drops leading zeros but keeps one digit: "0080" becomes "80" and "000" becomes "0".
      const std::string_view trimmed =
          digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
      // The length is tested first, because std::stoul throws for numbers beyond its range.
      if (trimmed.size() > 5 || std::stoul(std::string(trimmed)) > 65535)
        return Error{"invalid port number"};
      const unsigned long number = std::stoul(std::string(trimmed));
      if (static_cast<int>(number) != default_port(scheme)) port = ":" + std::to_string(number);
    }
  }
  Result<std::string> host = parse_host(host_text);
  if (!host) return Error{host.error()};

  std::string url = scheme + "://" + userinfo + *host + port + normalize_path(path);
  if (query) url += "?" + *query;
  if (fragment) url += "#" + *fragment;
  return url;
}

std::string percent_encode(std::string_view text, bool (*also)(unsigned char)) {
  return encode(text, also);
}

std::string url_scheme(const std::string& normalized) {
  return normalized.substr(0, normalized.find(':'));
}

}  // namespace kestrelbox
