#include "bridge/post_message.h"

#include <limits>
#include <utility>

#include "base/text.h"
#include "bridge/byte_list.h"
#include "bridge/dispatch.h"
#include "bridge/ipc_request.h"
#include "bridge/json_depth.h"

namespace kestrelbox {
namespace {

// Both inline limits are exclusive: 8191 bytes of object or array text stay inline, 8192 may go
// through the queue.
constexpr std::size_t kInlineJsonLimit = 8192;   // bytes of JSON answered inline
constexpr std::size_t kInlineBytesLimit = 1024;  // raw bytes answered inline
// Inclusive, unlike the limits above: a text of exactly 10240 bytes can still be a script literal.
constexpr std::size_t kJsonParseMinLength = 10240;
constexpr std::size_t kMaxScriptStringLength = 1073741822;
constexpr const char* kInternals = "window.__SHELL_INTERNALS__";

using json = nlohmann::json;

std::string missing(const char* field) {
  return std::string("missing field `") + field + "`";
}

std::string mistyped(const std::string& field, const char* expected) {
  return "invalid type for field `" + field + "`: expected " + expected;
}

// Negative numbers and fractions, 7.0 included, fail the type test. The range is compared at 64
// bits, so 4294967296 is refused instead of being cut to 0.
Result<std::uint32_t> read_u32(const json& message, const char* field) {
  auto it = message.find(field);
  if (it == message.end()) return Error{missing(field)};
  if (!it->is_number_unsigned() ||
      it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return Error{mistyped(field, "a 32-bit unsigned integer")};
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

Result<std::string> read_string(const json& message, const char* field) {
  auto it = message.find(field);
  if (it == message.end()) return Error{missing(field)};
  if (!it->is_string()) return Error{mistyped(field, "a string")};
  return it->get<std::string>();
}

// Reads `headers` and `customProtocolIpcBlocked` from the options; other members are the
// caller's own and are ignored.
Status read_options(json& message, PostMessage& parsed) {
  auto options = message.find("options");
  // Absent and null mean the same here and for both members below: the defaults in `parsed` stay.
  if (options == message.end() || options->is_null()) return {};
  if (!options->is_object()) return Error{mistyped("options", "an object")};

  auto blocked = options->find("customProtocolIpcBlocked");
  if (blocked != options->end() && !blocked->is_null()) {
    if (!blocked->is_boolean()) {
      return Error{mistyped("options.customProtocolIpcBlocked", "a boolean")};
    }
    parsed.custom_protocol_ipc_blocked = blocked->get<bool>();
  }

  auto headers = options->find("headers");
  if (headers == options->end() || headers->is_null()) return {};
  if (!headers->is_object()) return Error{mistyped("options.headers", "an object")};
  for (auto& [name, value] : headers->items()) {
    if (!value.is_string()) return Error{mistyped("options.headers." + name, "a string")};
    // Names that differ only in case fall into one entry, and the one visited last wins. The
    // string is moved out of the message, so the headers must not be read from it again.
    parsed.request.headers[ascii_lower(name)] = std::move(value.get_ref<std::string&>());
  }
  return {};
}

// Digits come out lowest first, 305 as '5', '0', '3', and the second loop writes them in reverse.
// The do loop gives 0 its one digit; a 32-bit value needs at most ten.
void append_number(std::string& out, unsigned value) {
  char digits[12];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (length > 0) out += digits[--length];
}

// Returns an unfinished call: the caller must append the value and the closing parenthesis. The
// hint only sizes the buffer.
std::string run_callback(std::uint32_t id, std::size_t value_size_hint) {
  std::string script;
  script.reserve(value_size_hint + 64);
  script += kInternals;
  script += ".runCallback(";
  append_number(script, id);
  script += ", ";
  return script;
}

// The page invokes the fetch command with the queue's id, `datum`, in a header, and the response
// goes to the callback of the original call.
std::string fetch_from_channel(std::uint32_t datum, std::uint32_t callback) {
  std::string script = kInternals;
  script += ".invoke(\"";
  script += kChannelFetchCommand;
  script += "\", null, {headers: {\"";
  script += kChannelIdHeader;
  script += "\": \"";
  append_number(script, datum);
  script += "\"}}).then((response) => ";
  script += kInternals;
  script += ".runCallback(";
  append_number(script, callback);
  script += ", response)).catch((error) => console.error(error))";
  return script;
}

// Looks at the first byte only, so text that starts with white space does not count as structured.
bool is_structured(const std::string& json_text) {
  return !json_text.empty() && (json_text.front() == '{' || json_text.front() == '[');
}

// Appends `json_text` as a script expression; long object/array texts go through JSON.parse,
// which engines parse faster than the same text as a script literal.
void append_embedded_json(std::string& script, const std::string& json_text) {
  // In a script literal a "__proto__" key sets the prototype instead of making an own key, so
  // texts that may spell one (also through escapes) go through JSON.parse at any length.
  const bool may_name_proto = json_text.find("__proto__") != std::string::npos ||
                              json_text.find("\\u") != std::string::npos;
  // Strings, numbers and other scalars are written as they are at any length, while
  // `{"__proto__":1}` takes the JSON.parse path although it is short.
  if ((json_text.size() <= kJsonParseMinLength && !may_name_proto) || !is_structured(json_text)) {
    script += json_text;
    return;
  }

  // Size the single-quoted literal first: oversized strings stay plain JSON.
  std::size_t escaped_size = json_text.size() + 2;
  // This count must follow the same escapes as the writing loop below; an escape added to one
  // belongs in the other.
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    char c = json_text[i];
    if (c == '\\' || c == '\'' || c == '\n' || c == '\r') {
      escaped_size += 1;
    } else if (c == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
               (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
      escaped_size += 3;  // three bytes become the six characters "\u2028"
      i += 2;
    }
  }
  if (escaped_size >= kMaxScriptStringLength) {
    script += json_text;
    return;
  }

  // The 12 covers `JSON.parse(` and `)`; the two quotes are already in escaped_size.
  script.reserve(script.size() + escaped_size + 12);
  script += "JSON.parse('";
  // Unchanged bytes are copied in runs: `run_start` is the first byte not yet written, and a run
  // is flushed when an escape interrupts it.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char* replacement = nullptr;
    std::size_t consumed = 1;
    switch (json_text[i]) {
      // The text is decoded twice, by the script engine and then by JSON.parse, so a backslash of
      // the JSON has to be doubled to reach the second step.
      case '\\':
        replacement = "\\\\";
        break;
      case '\'':
        replacement = "\\'";
        break;
      case '\n':
        replacement = "\\n";
        break;
      case '\r':
        replacement = "\\r";
        break;
      case '\xE2':
        if (i + 2 < json_text.size() && json_text[i + 1] == '\x80') {
          if (json_text[i + 2] == '\xA8') replacement = "\\u2028";
          if (json_text[i + 2] == '\xA9') replacement = "\\u2029";
          // Takes effect only when a replacement was chosen; for other characters starting with
          // these two bytes the loop moves on by one byte and the run continues.
          consumed = 3;
        }
        break;
      default:
        break;
    }
    if (replacement == nullptr) continue;
    script.append(json_text, run_start, i - run_start);
    script += replacement;
    i += consumed - 1;
    run_start = i + 1;
  }
  script.append(json_text, run_start, std::string::npos);
  script += "')";
}

ScriptAnswer build_answer_script(const PostMessage& message, Answer answer, ChannelQueue& queue) {
  const InvokeRequest& request = message.request;
  // Decides whether Json and Bytes answers may use the queue. The answer to a fetch must stay
  // inline, or the page would be told to fetch again without end.
  bool channel_usable =
      !is_channel_fetch(split_command_name(request.cmd)) && !message.custom_protocol_ipc_blocked;

  switch (answer.kind) {
    case Answer::Kind::Error:
      return {{}, std::nullopt, CallbackCall{request.error, request.error, std::move(answer.data)}};
    case Answer::Kind::Json: {
      if (channel_usable && is_structured(answer.data) && answer.data.size() >= kInlineJsonLimit) {
        return {fetch_from_channel(queue.push(std::move(answer)), request.callback), std::nullopt,
                std::nullopt};
      }
      return {
          {}, std::nullopt, CallbackCall{request.callback, request.error, std::move(answer.data)}};
    }
    case Answer::Kind::ByteList: {
      // The bytes travel beside the script as one block of shared memory, whatever their size:
      // the script evaluates to the page's receiver, which the web process extension feeds
      // with them block by block, or with null when it cannot. Every call settles: bytes the
      // page cannot take or turn into a list fail it.
      std::string script = kInternals;
      // With callback 3 and error 4 the script has the shape `byteListReceiver((list) => list ?
      // runCallback(3, list) : runCallback(4, failure))`. run_callback leaves its calls open, so
      // the pieces below must supply each closing parenthesis.
      script += ".byteListReceiver((list) => list ? ";
      script += run_callback(request.callback, 64);
      script += "list) : ";
      script += run_callback(request.error, 64);
      script += Answer::failure(kBytesNotHandedOver).data;
      script += "))";
      return {std::move(script), std::move(answer.data), std::nullopt};
    }
    case Answer::Kind::Bytes: {
      if (channel_usable && answer.data.size() >= kInlineBytesLimit) {
        return {fetch_from_channel(queue.push(std::move(answer)), request.callback), std::nullopt,
                std::nullopt};
      }
      const std::string numbers = bytes_to_json_array(answer.data);
      std::string script = run_callback(request.callback, numbers.size() + 32);
      // Bytes 1 and 2 reach the page as an ArrayBuffer when the channel is usable, and otherwise
      // as a plain array of two numbers.
      if (channel_usable) {
        script += "new Uint8Array(";
        script += numbers;
        script += ").buffer";
      } else {
        script += numbers;
      }
      script += ')';
      return {std::move(script), std::nullopt, std::nullopt};
    }
  }
  return {};
}

}  // namespace

Result<PostMessage> parse_post_message(const std::string& text) {
  // Has to come before the parse, so that a text nested too deep never becomes a value.
  if (Status depth = check_json_depth(text); !depth) return Error{depth.error()};
  try {
    json message = json::parse(text);
    if (!message.is_object()) return Error{"invalid type: expected a message object"};

    PostMessage parsed;
    InvokeRequest& request = parsed.request;
    Result<std::string> cmd = read_string(message, "cmd");
    if (!cmd) return Error{cmd.error()};
    Result<std::uint32_t> callback = read_u32(message, "callback");
    if (!callback) return Error{callback.error()};
    Result<std::uint32_t> error = read_u32(message, "error");
    if (!error) return Error{error.error()};
    Status options = read_options(message, parsed);
    if (!options) return Error{options.error()};
    Result<std::string> key = read_string(message, kInvokeKeyField);
    if (!key) return Error{key.error()};

    request.cmd = std::move(*cmd);
    request.callback = *callback;
    request.error = *error;
    request.invoke_key = std::move(*key);
    auto payload = message.find("payload");
    // An absent payload reads like an empty one: every keyed argument is then missing.
    request.body = payload == message.end() ? json(nullptr) : std::move(*payload);
    return parsed;
  } catch (const json::exception& e) {
    return Error{e.what()};
  }
}

ScriptAnswer answer_script(const PostMessage& message, Answer answer, ChannelQueue& queue) {
  try {
    return build_answer_script(message, std::move(answer), queue);
  } catch (const std::exception& e) {
    // The answer may already have been moved from, so this uses only the error id from the message
    // and the exception's text.
    return {kInternals + std::string(".runCallback(") + std::to_string(message.request.error) +
                ", " +
                Answer::failure(std::string("failed to build the answer: ") + e.what()).data + ")",
            std::nullopt, std::nullopt};
  }
}

// A message that failed to parse gives no callback ids to answer to, so the text goes to the
// page's console. Answer::failure supplies it in a form that can stand as a script value.
std::string malformed_message_script(const std::string& parser_message) {
  return "console.error(" + Answer::failure(parser_message).data + ")";
}

std::string embed_json(const std::string& json_text) {
  std::string out;
  append_embedded_json(out, json_text);
  return out;
}

}  // namespace kestrelbox
