// Versions: what parses prints back as the same text's value, and the update order is a total
// order (reflexive, antisymmetric, transitive) consistent with equality.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "facilities/updater/version.h"

namespace {

// Reduces a comparison result to -1, 0 or 1 (5 gives 1 - 0 = 1, -5 gives 0 - 1 = -1), so that
// swapped operands can be checked by negation whatever the magnitudes.
int sign(int value) {
  return (value > 0) - (value < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrelbox::compare_versions;
  FuzzedDataProvider input(data, size);
  std::vector<kestrelbox::Version> versions;
  for (int i = 0; i < 3; ++i) {
    const std::string text = input.ConsumeRandomLengthString(64);
    kestrelbox::Result<kestrelbox::Version> strict = kestrelbox::parse_version(text);
    kestrelbox::Result<kestrelbox::Version> release = kestrelbox::parse_release_version(text);
    // Whatever the strict parser takes, the release parser must take with an equal value; the
    // reverse is not required.
    if (strict && (!release || *release != *strict)) std::abort();
    if (!release) continue;
    kestrelbox::Result<kestrelbox::Version> again =
        kestrelbox::parse_version(kestrelbox::version_text(*release));
    if (!again || *again != *release) std::abort();
    // Exact text is demanded only of strict input; a release text may differ from its printed
    // form.
    if (strict && kestrelbox::version_text(*strict) != text) std::abort();
    versions.push_back(*release);
  }
  // The loops also pair a version with itself, so one parsed version is enough to run each check.
  for (const auto& a : versions) {
    if (compare_versions(a, a) != 0) std::abort();
    for (const auto& b : versions) {
      const int ab = sign(compare_versions(a, b));
      if (ab != -sign(compare_versions(b, a))) std::abort();
      if ((ab == 0) != (a == b)) std::abort();
      // Equal versions give ab == 0, so neither may be offered over the other.
      if (kestrelbox::offers_update(a, b, false) != (ab < 0)) std::abort();
      for (const auto& c : versions) {
        if (ab <= 0 && sign(compare_versions(b, c)) <= 0 && compare_versions(a, c) > 0) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
