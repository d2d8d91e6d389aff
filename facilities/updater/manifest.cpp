/*
 * Turns an update endpoint's JSON into a ReleaseManifest and picks one platform's entry from it.
 * decode_release_manifest checks the version, then the notes and the date, then either the
 * platforms map or the top-level url and signature, and returns at the first error. Entries of
 * both forms pass through entry_of, which normalises the URL. platform_entry then works on the
 * decoded manifest alone.
 */
#include "facilities/updater/manifest.h"

#include "facilities/updater/url.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// Scalars are shown with their value, while arrays and objects are only named, which keeps
// messages short. A string gets no backquotes because dump() already puts it in double quotes.
std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// The number 5 where text was wanted gives "invalid type: integer `5`, expected a string".
Error invalid_type(const json& value, const char* expected) {
  return Error{"invalid type: " + type_name(value) + ", expected " + expected};
}

// A key whose JSON null means absent.
const json* optional_member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// An absent key and a null both succeed with an empty optional; only a value of another type is an
// error.
Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const json* value = optional_member(object, key);
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) return invalid_type(*value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

// Both keys are required here, so a null is an invalid type and does not count as absent.
Result<PlatformEntry> entry_of(const json& value) {
  if (!value.is_object()) return invalid_type(value, "struct PlatformEntry");
  for (const char* key : {"url", "signature"}) {
    if (!value.contains(key)) return Error{std::string("missing field `") + key + "`"};
    if (!value[key].is_string()) return invalid_type(value[key], "a string");
  }
  Result<std::string> url = normalize_url(value["url"].get<std::string>());
  if (!url) return Error{url.error()};
  return PlatformEntry{*url, value["signature"].get<std::string>()};
}

bool digits(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The caller must have checked the range with digits() first, since stoi throws on text that does
// not start with a number.
int number(const std::string& text, std::size_t at, std::size_t count) {
  return std::stoi(text.substr(at, count));
}

}  // namespace

// The shortest accepted text has 20 characters: 19 up to the seconds, then Z. Checking the size
// before the separators keeps their fixed indexes in range.
bool is_rfc3339_date_time(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!digits(text, 0, 4) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2) ||
      text[7] != '-' || !digits(text, 8, 2) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2) ||
      text[13] != ':' || !digits(text, 14, 2) || text[16] != ':' || !digits(text, 17, 2))
    return false;
  const int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
  // 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table of days.
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
  // A second of 60 is let through for leap seconds, in whatever minute it appears.
  if (number(text, 11, 2) > 23 || number(text, 14, 2) > 59 || number(text, 17, 2) > 60)
    return false;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A point must be followed by at least one digit.
    if (at == start) return false;
  }
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) return at + 1 == text.size();
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
  // The offset must be exactly the last six characters: in "2026-12-16T10:00:00+01:00" the sign is
  // at 19 and the size is 25. The length test comes first, so text[at + 3] exists.
  return at + 6 == text.size() && digits(text, at + 1, 2) && text[at + 3] == ':' &&
         digits(text, at + 4, 2) && number(text, at + 1, 2) <= 23 && number(text, at + 4, 2) <= 59;
}

Result<ReleaseManifest> decode_release_manifest(const json& value) {
  if (!value.is_object()) return invalid_type(value, "struct RemoteRelease");
  // "name" is accepted as another spelling of "version", so having both counts as a duplicate.
  if (value.contains("version") && value.contains("name"))
    return Error{"duplicate field `version`"};
  const char* version_key = value.contains("version") ? "version" : "name";
  if (!value.contains(version_key)) return Error{"missing field `version`"};
  const json& version_value = value[version_key];
  if (!version_value.is_string()) return invalid_type(version_value, "a semver version string");
  Result<Version> version = parse_release_version(version_value.get<std::string>());
  if (!version) return Error{version.error()};

  ReleaseManifest manifest;
  manifest.version = *version;
  Result<std::optional<std::string>> notes = optional_string(value, "notes");
  if (!notes) return Error{notes.error()};
  manifest.notes = *notes;
  Result<std::optional<std::string>> date = optional_string(value, "pub_date");
  if (!date) return Error{date.error()};
  if (*date && !is_rfc3339_date_time(**date)) {
    return Error{"invalid value for `pub_date`: " + **date + " is not an RFC 3339 date-time"};
  }
  manifest.pub_date = *date;

  // A platforms object decides the form even when it is empty, and a top-level url is then
  // ignored. One bad entry refuses the whole manifest, whichever platform it is for.
  if (const json* platforms = optional_member(value, "platforms")) {
    if (!platforms->is_object()) return invalid_type(*platforms, "a map");
    for (const auto& [key, entry] : platforms->items()) {
      Result<PlatformEntry> decoded = entry_of(entry);
      if (!decoded) return Error{decoded.error()};
      manifest.platforms[key] = *decoded;
    }
    return manifest;
  }
  const json* url = optional_member(value, "url");
  if (url == nullptr) return Error{"the `url` field was not set on the updater response"};
  const json* signature = optional_member(value, "signature");
  if (signature == nullptr)
    return Error{"the `signature` field was not set on the updater response"};
  // Wrapped in an object so that entry_of applies the same checks as to a map entry.
  Result<PlatformEntry> single = entry_of(json{{"url", *url}, {"signature", *signature}});
  if (!single) return Error{single.error()};
  manifest.single = *single;
  return manifest;
}

Result<PlatformEntry> platform_entry(const ReleaseManifest& manifest,
                                     const std::string& platform_key) {
  // The single form names no platform, so its entry answers for whatever key is asked.
  if (manifest.single) return *manifest.single;
  const auto found = manifest.platforms.find(platform_key);
  if (found == manifest.platforms.end()) {
    return Error{"the platform `" + platform_key +
                 "` was not found on the response `platforms` object"};
  }
  return found->second;
}

}  // namespace kestrelbox
