// Origins of caller URLs: an origin found is itself a URL whose origin is the same, a URL below
// it has that origin too, and the caller record agrees with the plain lookup.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::string origin = kestrelbox::url_origin(url);
  const kestrelbox::Caller caller = kestrelbox::caller_from_url(url);
  kestrelbox::is_valid_url(url);
  if (caller.url != url) std::abort();
  if (caller.origin != origin) std::abort();
  if (origin.empty()) return 0;
  if (!kestrelbox::is_valid_url(origin)) std::abort();
  if (kestrelbox::url_origin(origin) != origin) std::abort();
  if (kestrelbox::url_origin(origin + "/a/b?c#d") != origin) std::abort();
  // A local caller is the asset scheme on localhost, any port.
  const std::string local_prefix = std::string(kestrelbox::kAssetScheme) + "://localhost";
  const bool local_origin = origin == local_prefix || origin.rfind(local_prefix + ":", 0) == 0;
  if (caller.local != local_origin) std::abort();
  return 0;
}
