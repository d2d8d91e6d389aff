#pragma once
// Bytes handed to the web process as one block of shared memory: a sealed memfd sent beside a
// user message, which the extension maps. Nothing is copied through the engine's own channels,
// and the shell's memory does not grow by the bytes while they wait to be read.
#include <webkit2/webkit2.h>

#include <string_view>

namespace kestrelbox {

// A user message carrying `bytes` as its one file descriptor; null when no memfd can be made.
WebKitUserMessage* user_message_with_bytes(const char* name, GVariant* parameters,
                                           std::string_view bytes);

}  // namespace kestrelbox
