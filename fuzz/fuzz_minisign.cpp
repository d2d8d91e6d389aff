// Minisign public keys and signatures: any key file, signature file and data give a verdict or
// a failure text. The files are base64-encoded here, as the settings and manifests carry them,
// so that the fuzzer works on the files' own text.
#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "facilities/updater/signature.h"

namespace {

std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = encoded;
  g_free(encoded);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string key = input.ConsumeRandomLengthString(256);
  const std::string signature = input.ConsumeRandomLengthString(512);
  const std::string signed_data = input.ConsumeRemainingBytesAsString();
  kestrelbox::Status verdict =
      kestrelbox::verify_update_signature(signed_data, base64(key), base64(signature));
  if (!verdict && verdict.error().empty()) std::abort();
  // And the same texts read as base64 themselves, as a malformed setting would bring them.
  kestrelbox::Status raw = kestrelbox::verify_update_signature(signed_data, key, signature);
  if (!raw && raw.error().empty()) std::abort();
  return 0;
}
