// Argument decoding of the commands: every reader, on any JSON body or raw bytes, gives a value
// or the "invalid args" failure text; notify decodes its options without showing anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/args.h"
#include "bridge/json_depth.h"
#include "facilities/notification/notification.h"
#include "facilities/builtin/builtin_args.h"

namespace {

template <class R>
void expect_value_or_invalid_args(const R& result) {
  if (!result.ok() && result.error().rfind("invalid args `", 0) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace kestrelbox;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Body body;
  if (data[0] & 1) {
    body = Bytes(text);  // as an application/octet-stream request brings it
  } else {
    // The transports refuse deeper texts before parsing.
    if (!check_json_depth(text)) return 0;
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    body = std::move(value);
  }

  const char* keys[] = {"path", "paths", "options", "value", "id", "count", "rid", "bytes"};
  for (const char* key : keys) {
    expect_value_or_invalid_args(arg_string(body, "cmd", key));
    expect_value_or_invalid_args(arg_optional_string(body, "cmd", key));
    expect_value_or_invalid_args(arg_u32(body, "cmd", key));
    expect_value_or_invalid_args(arg_bool(body, "cmd", key));
    expect_value_or_invalid_args(arg_object(body, "cmd", key));
    expect_value_or_invalid_args(arg_string_list(body, "cmd", key));
    expect_value_or_invalid_args(optional_arg(body, "cmd", key));
    expect_value_or_invalid_args(arg_text_list(body, "cmd", key));
    expect_value_or_invalid_args(arg_bytes(body, "cmd", key));
    expect_value_or_invalid_args(arg_number(body, "cmd", key));
  }

  static const Facility notification =
      notification_facility([](std::function<void()>) {}, "Kestrelbox");
  InvokeRequest request;
  request.cmd = "plugin:notification|notify";
  request.body = body;
  int answers = 0;
  notification.commands.at("notify")(request, [&](Answer answer) {
    ++answers;
    if (answer.kind == Answer::Kind::Error &&
        answer.data.find("invalid args") == std::string::npos) {
      std::abort();
    }
  });
  if (answers != 1) std::abort();
  return 0;
}
