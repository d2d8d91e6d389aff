#include "facilities/downloads/download_name.h"

#include <glib.h>

#include <cctype>
#include <optional>
#include <vector>

#include "base/text.h"

namespace kestrelbox {
namespace {

// An extension longer than this is more likely part of a long name than a type.
constexpr std::size_t kMaxExtensionBytes = 32;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

struct Parameter {
  std::string name;  // lower case
  std::string value;
};

void skip_spaces(std::string_view text, std::size_t& i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
}

// The parameters after the disposition type; a quoted value loses its quotes and escapes.
std::vector<Parameter> disposition_parameters(std::string_view header) {
  std::vector<Parameter> parameters;
  std::size_t i = header.find(';');
  while (i != std::string_view::npos && i < header.size()) {
    ++i;  // past ';'
    skip_spaces(header, i);
    const std::size_t name_start = i;
    while (i < header.size() && header[i] != '=' && header[i] != ';') ++i;
    std::string_view name = header.substr(name_start, i - name_start);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (i >= header.size() || header[i] == ';') continue;
    ++i;  // past '='
    skip_spaces(header, i);
    std::string value;
    if (i < header.size() && header[i] == '"') {
      for (++i; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value.push_back(header[i]);
      }
      i = header.find(';', i);
    } else {
      const std::size_t end = header.find(';', i);
      value = std::string(header.substr(i, end == std::string_view::npos ? end : end - i));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      i = end;
    }
    parameters.push_back({lower(name), std::move(value)});
  }
  return parameters;
}

// charset'language'percent-encoded (RFC 8187); only UTF-8 and ISO-8859-1 are defined there.
std::optional<std::string> extended_value(std::string_view value) {
  const std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset = lower(value.substr(0, first));
  const std::string decoded = percent_decode(value.substr(second + 1));
  if (charset == "utf-8") return decoded;
  if (charset == "iso-8859-1") return latin1_to_utf8(decoded);
  return std::nullopt;
}

// Characters that are not shown as themselves: controls (Cc), format characters (Cf: direction
// overrides and isolates, zero-width characters, the byte order mark, the soft hyphen) and the
// line and paragraph separators. A name keeps none of them, so what the user reads is the name.
bool is_invisible(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// Valid UTF-8 `text` without its invisible characters; NUL bytes count as controls.
std::string visible_characters(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char* at = text.data() + i;
    const auto length = static_cast<std::size_t>(g_utf8_next_char(at) - at);
    if (!is_invisible(g_utf8_get_char(at))) out.append(at, length);
    i += length;
  }
  return out;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// The first `limit` bytes of valid UTF-8 `text`, cut before a whole character.
std::string utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && is_continuation(text[end])) --end;
  return std::string(text.substr(0, end));
}

void trim_spaces(std::string& text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(0, start);
  text.erase(text.find_last_not_of(' ') + 1);
}

// Splits at the last dot that is not the first character: "a.tar.gz" -> "a.tar", ".gz".
std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) {
    return {name, ""};
  }
  return {name.substr(0, dot), name.substr(dot)};
}

// Cuts the stem so that stem + suffix + extension fits.
std::string fit(const std::string& stem, const std::string& suffix, const std::string& extension) {
  const std::size_t fixed = suffix.size() + extension.size();
  const std::size_t room = fixed < kMaxFileNameBytes ? kMaxFileNameBytes - fixed : 0;
  return utf8_prefix(stem, room) + suffix + extension;
}

}  // namespace

std::string content_disposition_filename(std::string_view header) {
  const std::vector<Parameter> parameters = disposition_parameters(header);
  for (const Parameter& parameter : parameters) {
    if (parameter.name != "filename*") continue;
    if (std::optional<std::string> value = extended_value(parameter.value)) return *value;
  }
  for (const Parameter& parameter : parameters) {
    if (parameter.name == "filename") return parameter.value;
  }
  return {};
}

std::string url_file_name(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https" && scheme != "file") return {};
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t path = rest.find('/');
    if (path == std::string_view::npos) return {};
    rest.remove_prefix(path);
  }
  return percent_decode(rest.substr(rest.rfind('/') + 1));
}

std::string safe_file_name(std::string_view candidate) {
  const std::string valid = utf8_lossy(candidate);
  const std::size_t separator = valid.find_last_of("/\\");
  const std::string_view last = separator == std::string::npos
                                    ? std::string_view(valid)
                                    : std::string_view(valid).substr(separator + 1);
  std::string name = visible_characters(last);
  // Blanks and leading dots alternately, until neither is left: ". .profile" must not end up
  // as the hidden ".profile".
  for (std::string before; name != before;) {
    before = name;
    trim_spaces(name);
    name.erase(0, name.find_first_not_of('.'));
  }
  if (name.size() <= kMaxFileNameBytes) return name;
  const auto [stem, extension] = stem_and_extension(name);
  return fit(stem, "", extension);
}

std::string download_file_name(std::string_view content_disposition,
                               std::string_view suggested_name, std::string_view url) {
  for (const std::string& candidate : {content_disposition_filename(content_disposition),
                                       std::string(suggested_name), url_file_name(url)}) {
    std::string name = safe_file_name(candidate);
    if (!name.empty()) return name;
  }
  return kFallbackDownloadName;
}

std::string numbered_file_name(const std::string& name, int n) {
  if (n == 0) return name;
  const auto [stem, extension] = stem_and_extension(name);
  return fit(stem, " (" + std::to_string(n) + ")", extension);
}

}  // namespace kestrelbox
