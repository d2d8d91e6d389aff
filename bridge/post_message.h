#pragma once
// The post-message transport: messages from window.ipc.postMessage and the answer scripts.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "bridge/channel_queue.h"
#include "bridge/invoke.h"

namespace kestrelbox {

inline constexpr const char* kInvokeKeyField = "__SHELL_INVOKE_KEY__";

struct PostMessage {
  InvokeRequest request;  // url is left empty: the caller fills in the webview's address
  bool custom_protocol_ipc_blocked = false;
};

// Error text is the JSON parser's message.
Result<PostMessage> parse_post_message(const std::string& text);

// An answer that is one call of runCallback on the bridge internals object with a JSON value:
// the web process extension makes the call itself, with the value JSON.parse would give. It
// does what the script "runCallback(<callback>, JSON.parse('<json>'))" does, without the engine
// compiling a script for every answer.
struct CallbackCall {
  std::uint32_t callback = 0;
  std::uint32_t error = 0;  // called with a failure text instead when `json` cannot be parsed
  std::string json;
};

// What delivers an answer to the page: a call (failures and inline JSON), or a script evaluated
// in the top frame. For a byte list, the raw bytes travel beside the script, which evaluates to
// the page's receiver of them (see byteListReceiver in scripts/transport.js), fed block by
// block, or with null when they cannot be handed over (the call then fails with
// kBytesNotHandedOver).
struct ScriptAnswer {
  std::string script;  // empty when `call` is set
  std::optional<std::string> bytes;
  std::optional<CallbackCall> call;
};

inline constexpr const char* kBytesNotHandedOver = "cannot hand the answer's bytes to the page";

ScriptAnswer answer_script(const PostMessage& message, Answer answer, ChannelQueue& queue);

// Script for a malformed message: console.error(<message as JSON string>).
std::string malformed_message_script(const std::string& parser_message);

// Writes JSON into a script: long object/array texts go through JSON.parse('...').
std::string embed_json(const std::string& json_text);

}  // namespace kestrelbox
