// Custom-scheme requests: any method, path, header values and body give either a call or one
// of the fixed immediate responses, never a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/ipc_request.h"
#include "fuzz/utf8_reference.h"

namespace {

// Mostly well-formed values, so that the fuzzer gets past the early checks, and sometimes
// anything at all.
std::string header_value(FuzzedDataProvider& input, const char* usual) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return "";  // absent
    case 1:
      return usual;
    default:
      return input.ConsumeRandomLengthString(64) + " ";  // never empty: present
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  kestrelbox::HttpRequest http;
  const char* methods[] = {"POST", "OPTIONS", "GET"};
  http.method = input.ConsumeBool() ? methods[input.ConsumeIntegralInRange(0, 2)]
                                    : input.ConsumeRandomLengthString(8);
  http.path = input.ConsumeRandomLengthString(128);
  const std::pair<const char*, const char*> headers[] = {
      {"content-type", "application/json"},
      {"shell-invoke-key", "key"},
      {"origin", "https://127.0.0.1:47474"},
      {"shell-callback", "1"},
      {"shell-error", "2"},
  };
  for (const auto& [name, usual] : headers) {
    std::string value = header_value(input, usual);
    if (!value.empty()) http.headers[name] = value == " " ? std::string() : value;
  }
  http.body = input.ConsumeRemainingBytesAsString();
  const bool json_body = http.headers["content-type"] == "application/json";

  kestrelbox::ParsedIpcRequest parsed = kestrelbox::parse_ipc_request(http);
  if (!parsed.is_call) {
    const int status = parsed.response.status;
    if (status != 200 && status != 405 && status != 500) std::abort();
    if (status == 500 && parsed.response.body.empty()) std::abort();
    return 0;
  }
  if (!is_valid_utf8(parsed.request.cmd)) std::abort();
  if (json_body != std::holds_alternative<nlohmann::json>(parsed.request.body)) std::abort();
  if (json_body) {
    // What the dispatcher does with arguments: copy them and print them.
    nlohmann::json copy = std::get<nlohmann::json>(parsed.request.body);
    copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
