// Post-message texts and the answer scripts built for them: any text is a message or a
// parser's failure text, and every answer becomes a script without a crash. Answers that may
// name "__proto__" are parsed by JSON.parse, never written as a script literal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/post_message.h"

namespace {

bool is_script_literal(const std::string& script, const std::string& json_text) {
  return script.find("JSON.parse(") == std::string::npos &&
         script.find(json_text) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kestrelbox::Result<kestrelbox::PostMessage> message = kestrelbox::parse_post_message(text);
  if (!message) {
    if (message.error().empty()) std::abort();
    kestrelbox::malformed_message_script(message.error());
    return 0;
  }
  kestrelbox::ChannelQueue queue;
  std::string echoed = "null";
  if (const auto* body = std::get_if<nlohmann::json>(&message->request.body)) {
    echoed = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  const std::string script =
      kestrelbox::answer_script(*message, kestrelbox::Answer::json(echoed), queue).script;
  if (script.empty()) std::abort();
  if (echoed.find("__proto__") != std::string::npos && (echoed[0] == '{' || echoed[0] == '[') &&
      is_script_literal(script, echoed)) {
    std::abort();
  }
  kestrelbox::answer_script(*message, kestrelbox::Answer::failure(text), queue);
  kestrelbox::answer_script(*message, kestrelbox::Answer::bytes(text), queue);
  return 0;
}
