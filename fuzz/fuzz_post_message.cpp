// Post-message texts and the answers built for them: any text is a message or a parser's
// failure text, and every answer becomes a script or a call without a crash. A call carries the
// JSON as it was; answers that may name "__proto__" are never written as a script literal.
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
  const kestrelbox::ScriptAnswer answer =
      kestrelbox::answer_script(*message, kestrelbox::Answer::json(echoed), queue);
  if (answer.script.empty() != answer.call.has_value()) std::abort();
  if (answer.call && answer.call->json != echoed) std::abort();
  if (echoed.find("__proto__") != std::string::npos && (echoed[0] == '{' || echoed[0] == '[') &&
      is_script_literal(answer.script, echoed)) {
    std::abort();
  }
  kestrelbox::answer_script(*message, kestrelbox::Answer::failure(text), queue);
  kestrelbox::answer_script(*message, kestrelbox::Answer::bytes(text), queue);
  return 0;
}
