// Page input built to break the bridge: JSON nested far deeper than any call, and answers that
// carry a "__proto__" key.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "bridge/ipc_request.h"
#include "bridge/json_depth.h"
#include "bridge/post_message.h"

namespace kestrelbox {
namespace {

std::string nested(std::size_t depth) {
  return "{\"options\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

HttpRequest notify_request(std::string body) {
  HttpRequest http;
  http.method = "POST";
  http.path = "/plugin%3Anotification%7Cnotify";
  http.headers = {{"content-type", "application/json"},
                  {"shell-invoke-key", "key"},
                  {"origin", "shell://localhost"},
                  {"shell-callback", "1"},
                  {"shell-error", "2"}};
  http.body = std::move(body);
  return http;
}

std::string notify_message(const std::string& payload) {
  return R"({"cmd":"plugin:notification|notify","callback":1,"error":2,)"
         R"("__SHELL_INVOKE_KEY__":"key","payload":)" +
         payload + "}";
}

TEST(HostileInput, JsonDepthCountsOnlyBracketsOutsideStrings) {
  const std::string at_limit(kMaxJsonDepth, '[');
  EXPECT_TRUE(check_json_depth(at_limit + std::string(kMaxJsonDepth, ']')));
  // Brackets inside strings (also after an escaped quote) do not nest.
  EXPECT_TRUE(check_json_depth("[\"" + std::string(5000, '[') + "\\\"{{{\"]"));
  // Closed levels free their depth again.
  std::string siblings;
  for (int i = 0; i < 3; ++i) siblings += at_limit + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(check_json_depth(siblings));

  const Status deep = check_json_depth(at_limit + "{");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nested deeper than 512 levels at byte 512");
}

// Both transports refuse a deep body with the depth text before anything copies it.
TEST(HostileInput, DeepArgumentsAreRefusedOnBothTransports) {
  const std::string deep = nested(100000);
  const std::string expected = "JSON nested deeper than 512 levels at byte 522";

  ParsedIpcRequest parsed = parse_ipc_request(notify_request(deep));
  ASSERT_FALSE(parsed.is_call);
  EXPECT_EQ(parsed.response.status, 500);
  EXPECT_EQ(parsed.response.body, expected);

  Result<PostMessage> message = parse_post_message(notify_message(deep));
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error(), "JSON nested deeper than 512 levels at byte 619");

  // A deep but reasonable call still goes through.
  EXPECT_TRUE(parse_ipc_request(notify_request(nested(400))).is_call);
  EXPECT_TRUE(parse_post_message(notify_message(nested(400))));
}

// Runs `expression` in a real JavaScript engine and returns its value as text.
std::string evaluate(const std::string& expression) {
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, expression.c_str(), expression.size());
  JSCException* exception = jsc_context_get_exception(context);
  std::string text;
  if (exception != nullptr) {
    text = std::string("exception: ") + jsc_exception_get_message(exception);
  } else {
    char* result = jsc_value_to_string(value);
    text = result;
    g_free(result);
  }
  g_object_unref(value);
  g_object_unref(context);
  return text;
}

// What the page gets for an answer: "__proto__" stays an own key and the prototype stays the
// plain one, whether the answer is short (a script literal before) or long (JSON.parse).
TEST(HostileInput, AnswersKeepProtoAsAnOwnKeyAtEveryLength) {
  const std::string padding(20000, 'x');
  const std::string answers[] = {
      R"({"__proto__":{"polluted":true}})",
      R"({"a":[{"__proto__":[]}]})",
      R"({"\u005f_proto__":{"polluted":true}})",
      R"({"__proto__":{"polluted":true},"pad":")" + padding + "\"}",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 60));
    const std::string check = "(() => { const v = " + embed_json(answer) + R"(;
      const o = Array.isArray(v.a) ? v.a[0] : v;
      return [Object.prototype.hasOwnProperty.call(o, "__proto__"),
              Object.getPrototypeOf(o) === Object.prototype, ({}).polluted === undefined,
              JSON.stringify(v) === JSON.stringify(JSON.parse(String.raw`)" +
                              answer + R"(`))].join(); })())";
    EXPECT_EQ(evaluate(check), "true,true,true,true");
  }
}

}  // namespace
}  // namespace kestrelbox
