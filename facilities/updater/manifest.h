#pragma once
// The release manifest an update endpoint answers with, in its single- or multi-platform form.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.h"
#include "facilities/updater/version.h"

namespace kestrelbox {

struct PlatformEntry {
  std::string url;  // normalised
  std::string signature;
};

struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as given
  // The multi-platform form's entries; in the single-platform form, its one entry.
  std::map<std::string, PlatformEntry> platforms;
  std::optional<PlatformEntry> single;
};

Result<ReleaseManifest> decode_release_manifest(const nlohmann::json& value);

// The entry for `platform_key`, or "the platform `{}` was not found on the response
// `platforms` object".
Result<PlatformEntry> platform_entry(const ReleaseManifest& manifest,
                                     const std::string& platform_key);

// True for an RFC 3339 date-time ("2026-12-16T10:00:00Z", "...+01:00", fractions allowed).
bool is_rfc3339_date_time(const std::string& text);

}  // namespace kestrelbox
