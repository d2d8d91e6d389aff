/*
 * Reads, prints and orders semantic versions, and decides whether a release should be offered.
 * parse_version cuts the build metadata and the pre-release part off the text, checks the three
 * numbers that remain, and then checks each dotted identifier. compare_versions goes through the
 * parts in order of weight until one differs. offers_update builds on that order, or on plain
 * inequality when downgrades are allowed. The functions keep no state.
 */
#include "facilities/updater/version.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kestrelbox {
namespace {

bool all_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and empty text gives one empty piece. The
// callers' checks then refuse them instead of miscounting.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

Result<unsigned long long> numeric_component(const std::string& text, const char* name) {
  if (!all_digits(text)) return Error{"invalid " + std::string(name) + " version number"};
  // A single "0" is fine; "01" is not.
  if (text.size() > 1 && text[0] == '0')
    return Error{"invalid leading zero in " + std::string(name) + " version number"};
  // strtoull sets errno on overflow but doesn't clear it on success, so an older ERANGE would look
  // like a failure here.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE)
    return Error{"value of " + std::string(name) + " version number exceeds u64"};
  return value;
}

Result<std::vector<std::string>> identifiers(const std::string& text, bool pre_release) {
  std::vector<std::string> parts = split(text, '.');
  for (const std::string& part : parts) {
    if (!identifier_chars(part)) {
      return Error{std::string("invalid ") + (pre_release ? "pre-release" : "build metadata") +
                   " identifier '" + part + "'"};
    }
    // Only pre-release numbers are held to this rule; build metadata such as "001" passes.
    if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0')
      return Error{"invalid leading zero in pre-release identifier '" + part + "'"};
  }
  return parts;
}

// Numbers compare by value without converting: strip leading zeros, then length, then bytes.
int compare_digit_strings(const std::string& a, const std::string& b) {
  // Text made only of zeros becomes an empty view, so "0" and "00" are equal in value.
  const std::string_view x =
      std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view y =
      std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
  // With the zeros gone, fewer digits mean a smaller number: "9" is below "10". This holds for
  // numbers too long for any integer type.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  // The size of a non-zero result is not fixed, so callers may rely on its sign only.
  return x.compare(y);
}

int sign(int value) {
  return (value > 0) - (value < 0);
}

// Dot-separated identifiers left to right: numeric ones by value and below the others, the
// others by bytes, more identifiers greater. In build metadata, more leading zeros break a tie.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b,
                        bool leading_zeros_count) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool a_number = all_digits(a[i]);
    const bool b_number = all_digits(b[i]);
    int order = 0;
    if (a_number && b_number) {
      order = compare_digit_strings(a[i], b[i]);
      // Equal in value but written differently: in build metadata "01" ranks above "1".
      if (order == 0 && leading_zeros_count && a[i].size() != b[i].size())
        order = a[i].size() < b[i].size() ? -1 : 1;
    } else if (a_number != b_number) {
      order = a_number ? -1 : 1;
    } else {
      order = sign(a[i].compare(b[i]));
    }
    if (order != 0) return order;
  }
  // With all shared identifiers equal, the longer list wins: "alpha" is below "alpha.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A version without a pre-release part is the greater one.
int compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // An empty list stands for a missing part, so 1.0.0-rc.1 ranks below 1.0.0.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  return compare_identifiers(a, b, false);
}

// No build metadata is the lower one.
int compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  return compare_identifiers(a, b, true);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ".") + part;
  return text;
}

}  // namespace

Result<Version> parse_version(const std::string& text) {
  if (text.empty()) return Error{"empty string, expected a semver version"};
  std::string core = text;
  std::string build;
  std::string pre;
  // The "+" must be found first, because build metadata may contain "-": in "1.0.0+a-b" a search
  // for "-" would cut in the wrong place.
  if (const std::size_t plus = core.find('+'); plus != std::string::npos) {
    build = core.substr(plus + 1);
    core.resize(plus);
    // Refused here because empty text further down means that there was no build part at all.
    if (build.empty()) return Error{"empty identifier segment in build metadata"};
  }
  // Cuts at the first "-", so later ones belong to the identifier: "1.0.0-a-b" has the pre-release
  // "a-b".
  if (const std::size_t dash = core.find('-'); dash != std::string::npos) {
    pre = core.substr(dash + 1);
    core.resize(dash);
    if (pre.empty()) return Error{"empty identifier segment in pre-release identifier"};
  }
  const std::vector<std::string> numbers = split(core, '.');
  if (numbers.size() != 3)
    return Error{"unexpected version form '" + text + "', expected major.minor.patch"};
  Version version;
  Result<unsigned long long> major = numeric_component(numbers[0], "major");
  if (!major) return Error{major.error()};
  Result<unsigned long long> minor = numeric_component(numbers[1], "minor");
  if (!minor) return Error{minor.error()};
  Result<unsigned long long> patch = numeric_component(numbers[2], "patch");
  if (!patch) return Error{patch.error()};
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (!pre.empty()) {
    Result<std::vector<std::string>> parts = identifiers(pre, true);
    if (!parts) return Error{parts.error()};
    version.pre_release = *parts;
  }
  if (!build.empty()) {
    Result<std::vector<std::string>> parts = identifiers(build, false);
    if (!parts) return Error{parts.error()};
    version.build = *parts;
  }
  return version;
}

Result<Version> parse_release_version(const std::string& text) {
  // Strips every leading "v", so "v1.2.3" and "vv1.2.3" both parse. Text of only "v" becomes empty
  // and gets the error for an empty string.
  return parse_version(text.substr(std::min(text.find_first_not_of('v'), text.size())));
}

std::string version_text(const Version& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + joined(version.pre_release);
  if (!version.build.empty()) text += "+" + joined(version.build);
  return text;
}

int compare_versions(const Version& a, const Version& b) {
  for (const auto& [x, y] :
       {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (int order = compare_pre_release(a.pre_release, b.pre_release); order != 0) return order;
  // Build metadata decides last, so 1.0.0+2 ranks above 1.0.0+1 and can be offered as an update.
  return compare_build(a.build, b.build);
}

bool offers_update(const Version& running, const Version& release, bool allow_downgrades) {
  // With 2.0.0 running, a release 1.9.0 is offered only when downgrades are allowed. An equal
  // version isn't offered in either case.
  return allow_downgrades ? !(running == release) : compare_versions(release, running) > 0;
}

}  // namespace kestrelbox
