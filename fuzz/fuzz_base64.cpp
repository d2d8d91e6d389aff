// The strict base64 decoder: whatever it accepts is the canonical encoding of what it returns
// (GLib's encoder gives the text back), and whatever GLib encodes it decodes.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "facilities/updater/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kestrelbox::Result<std::string> decoded = kestrelbox::base64_decode(text);
  if (decoded) {
    gchar* encoded =
        g_base64_encode(reinterpret_cast<const guchar*>(decoded->data()), decoded->size());
    const bool same = text == encoded;
    g_free(encoded);
    if (!same) std::abort();
  } else if (decoded.error().empty()) {
    std::abort();
  }

  gchar* encoded = g_base64_encode(data, size);
  kestrelbox::Result<std::string> round_trip = kestrelbox::base64_decode(encoded);
  g_free(encoded);
  if (!round_trip || *round_trip != text) std::abort();
  return 0;
}
