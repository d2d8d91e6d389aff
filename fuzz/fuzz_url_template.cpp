// Update endpoint URLs: normalising is idempotent, templating a normalised endpoint leaves no
// placeholder behind and gives a normalised URL, and a target can change neither the host nor
// where the query starts, nor add a fragment.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "facilities/updater/updater.h"
#include "facilities/updater/url.h"
#include "facilities/updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string version_text = input.ConsumeRandomLengthString(32);
  const std::string target = input.ConsumeRandomLengthString(32);
  const std::string text = input.ConsumeRemainingBytesAsString();

  kestrelbox::Result<std::string> normalized = kestrelbox::normalize_url(text);
  if (!normalized) {
    if (normalized.error().empty()) std::abort();
    return 0;
  }
  kestrelbox::Result<std::string> again = kestrelbox::normalize_url(*normalized);
  if (!again || *again != *normalized) std::abort();
  if (kestrelbox::url_scheme(*normalized).empty()) std::abort();

  kestrelbox::ConfiguredUpdater updater;
  kestrelbox::Result<kestrelbox::Version> version = kestrelbox::parse_version(version_text);
  if (version) updater.current_version = *version;

  kestrelbox::ConfiguredUpdater targeted = updater;
  targeted.os_name = target;
  kestrelbox::Result<std::string> placed =
      kestrelbox::endpoint_request_url("https://u.example/p/{{target}}/x?t={{target}}", targeted);
  if (!placed || placed->rfind("https://u.example/", 0) != 0 ||
      placed->find('#') != std::string::npos || placed->find('?') != placed->find("/x?t=") + 2 ||
      placed->find('?', placed->find('?') + 1) != std::string::npos)
    std::abort();
  kestrelbox::Result<std::string> url = kestrelbox::endpoint_request_url(*normalized, updater);
  if (!url) return 0;  // a version put into an unusual host can make it invalid
  kestrelbox::Result<std::string> url_again = kestrelbox::normalize_url(*url);
  if (!url_again || *url_again != *url) std::abort();
  for (const char* placeholder : {"{{current_version}}", "{{target}}", "{{arch}}"}) {
    if (url->find(placeholder) != std::string::npos) std::abort();
  }
  return 0;
}
