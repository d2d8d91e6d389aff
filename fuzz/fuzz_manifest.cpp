// Release manifests as an update endpoint may answer: parsed the way the check parses a body,
// then decoded; a decoded manifest names a version that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/json_depth.h"
#include "facilities/updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!kestrelbox::check_json_depth(text)) return 0;
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  kestrelbox::Result<kestrelbox::ReleaseManifest> manifest =
      kestrelbox::decode_release_manifest(value);
  if (!manifest) {
    if (manifest.error().empty()) std::abort();
    return 0;
  }
  kestrelbox::Result<kestrelbox::Version> version =
      kestrelbox::parse_version(kestrelbox::version_text(manifest->version));
  if (!version || *version != manifest->version) std::abort();
  kestrelbox::Result<kestrelbox::PlatformEntry> entry =
      kestrelbox::platform_entry(*manifest, "linux-x86_64");
  if (!entry && entry.error().empty()) std::abort();
  if (manifest->pub_date && !kestrelbox::is_rfc3339_date_time(*manifest->pub_date)) std::abort();
  return 0;
}
