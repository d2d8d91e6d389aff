#pragma once
// Semantic Versioning 2.0.0 versions and the order updates are offered in.
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrelbox {

struct Version {
  unsigned long long major = 0;
  unsigned long long minor = 0;
  unsigned long long patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;
  bool operator==(const Version&) const = default;
};

// Exactly a SemVer version (no leading "v"): three numbers without leading zeros, optional
// "-pre.release" and "+build.metadata".
Result<Version> parse_version(const std::string& text);
// Drops any number of leading "v" characters first, as release manifests may carry them.
Result<Version> parse_release_version(const std::string& text);
std::string version_text(const Version& version);

// SemVer precedence, then build metadata as the final tie-break: none is lowest, numeric
// identifiers by value (more leading zeros greater at equal value) and below the others, the
// others by bytes, more identifiers greater. Returns <0, 0 or >0.
int compare_versions(const Version& a, const Version& b);

// The newer-than rule, or with downgrades allowed, the differs-from rule.
bool offers_update(const Version& running, const Version& release, bool allow_downgrades);

}  // namespace kestrelbox
