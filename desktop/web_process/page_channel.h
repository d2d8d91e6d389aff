#pragma once
// The messages between the web process extension and the shell. The extension, not the page,
// says which document (by its security origin) sent a post-message call, so the shell never has to
// guess it from an address that changes as soon as a navigation starts.
#include <glib.h>

#include <string_view>

namespace kestrelbox {

// Web process -> shell: (ay document origin, ay message text), the origin being the sending
// document's security origin as the engine serialises it ("null" when opaque). The reply, when the
// call is answered, carries (ay script), which the extension evaluates in the sending document
// only, and only while that document is still shown. A reply with a file descriptor carries bytes
// (desktop/page/shared_bytes.h): its script evaluates to a receiver, which the extension feeds with
// them a block at a time: receive(block, length, at, size), or receive(null) when it cannot.
// A reply (u callback, u error, ay JSON text with a closing NUL) is a call the extension makes in
// that document: deliver(callback, value), deliver being the function the page passed with the
// message (the bridge's runCallback), the value parsed as JSON.parse would; text that does not
// parse goes to deliver(error, reason) instead.
inline constexpr const char* kPostMessageName = "kestrelbox-post-message";

// Web process -> shell: (ay document origin, ay token), for bytes a custom-scheme answer left
// waiting (bridge/byte_handoff.h). The reply carries them as its file descriptor, or none.
inline constexpr const char* kTakeBytesName = "kestrelbox-take-bytes";

// Web process -> shell, no parameters, no reply: a real key press (Enter or space) reached a link
// or a control in some frame of the page, so the key the window saw was an activation.
inline constexpr const char* kActivationKeyName = "kestrelbox-activation-key";

// Byte strings travel as "ay": unlike "s", it takes any bytes, NULs and invalid UTF-8 included.
inline GVariant* byte_string_variant(std::string_view bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

inline std::string_view byte_string_view(GVariant* value) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(value, &size, 1);
  return {static_cast<const char*>(data), size};
}

}  // namespace kestrelbox
