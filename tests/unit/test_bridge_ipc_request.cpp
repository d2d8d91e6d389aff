#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "base/text.h"
#include "bridge/ipc_request.h"

namespace kestrelbox {
namespace {

HttpRequest valid_request() {
  HttpRequest http;
  http.method = "POST";
  http.path = "/plugin%3Anotification%7Cnotify";
  http.headers = {{"content-type", "application/json"},
                  {"shell-invoke-key", "key-1234"},
                  {"origin", "https://127.0.0.1:47443"},
                  {"shell-callback", "11"},
                  {"shell-error", "12"},
                  {"x-extra", "kept"}};
  http.body = R"({"title":"t"})";
  return http;
}

void expect_cors(const HttpResponse& response) {
  EXPECT_EQ(response.headers.at("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response.headers.at("Access-Control-Expose-Headers"), "Shell-Response, Shell-Body");
}

TEST(IpcRequest, OptionsIsAnsweredWithEmptyCorsResponse) {
  HttpRequest http = valid_request();
  http.method = "OPTIONS";
  ParsedIpcRequest parsed = parse_ipc_request(http);
  ASSERT_FALSE(parsed.is_call);
  EXPECT_EQ(parsed.response.status, 200);
  EXPECT_EQ(parsed.response.body, "");
  EXPECT_EQ(parsed.response.headers.at("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(parsed.response.headers.count("Shell-Response"), 0u);
  expect_cors(parsed.response);
}

TEST(IpcRequest, OtherMethodsGet405) {
  for (const char* method : {"GET", "PUT", "post"}) {
    HttpRequest http = valid_request();
    http.method = method;
    ParsedIpcRequest parsed = parse_ipc_request(http);
    ASSERT_FALSE(parsed.is_call) << method;
    EXPECT_EQ(parsed.response.status, 405);
    EXPECT_EQ(parsed.response.body, "only POST and OPTIONS are allowed");
    EXPECT_EQ(parsed.response.headers.at("Content-Type"), "text/plain");
    expect_cors(parsed.response);
  }
}

struct FailureCase {
  const char* name;
  std::function<void(HttpRequest&)> change;
  const char* text;
};

TEST(IpcRequest, MalformedRequestsGet500WithTheFirstFault) {
  auto set = [](const char* header, const char* value) {
    return [=](HttpRequest& http) { http.headers[header] = value; };
  };
  auto drop = [](const char* header) {
    return [=](HttpRequest& http) { http.headers.erase(header); };
  };
  const FailureCase cases[] = {
      {"not a media type", set("content-type", "json"), "unknown content type"},
      {"empty content type", set("content-type", ""), "unknown content type"},
      {"bad parameter", set("content-type", "application/json; charset"), "unknown content type"},
      {"empty parameter between two", set("content-type", "text/plain;;a=b"),
       "unknown content type"},
      {"unclosed quoted value", set("content-type", "text/plain; a=\"b"), "unknown content type"},
      {"quote in the type", set("content-type", "text/pl\"ain"), "unknown content type"},
      // A ';' inside a quoted value, an escaped quote and one trailing ';' are all well formed.
      {"quoted semicolon", set("content-type", "text/plain; a=\"b;c\"; d=e"),
       "content type text/plain; a=\"b;c\"; d=e is not implemented"},
      {"escaped quote", set("content-type", "text/plain; a=\"b\\\"c\""),
       "content type text/plain; a=\"b\\\"c\" is not implemented"},
      {"trailing semicolon", set("content-type", "text/plain; a=b;"),
       "content type text/plain; a=b; is not implemented"},
      {"other media type", set("content-type", "text/plain"),
       "content type text/plain is not implemented"},
      {"json with parameters", set("content-type", "application/json; charset=utf-8"),
       "content type application/json; charset=utf-8 is not implemented"},
      // Only the two exact types are read; any other spelling is named as sent.
      {"json in capitals", set("content-type", "Application/JSON"),
       "content type Application/JSON is not implemented"},
      {"octet stream in capitals", set("content-type", "Application/Octet-Stream"),
       "content type Application/Octet-Stream is not implemented"},
      {"octet stream with parameters", set("content-type", "application/octet-stream; a=b"),
       "content type application/octet-stream; a=b is not implemented"},
      {"missing key", drop("shell-invoke-key"), "missing Shell-Invoke-Key header"},
      {"binary key", set("shell-invoke-key", "k\xC3\xA9y"),
       "Shell-Invoke-Key header value must be a string"},
      {"missing origin", drop("origin"), "missing Origin header"},
      {"binary origin", set("origin", "https://\xC3\xA9.example"),
       "Origin header value must be a string"},
      {"null origin", set("origin", "null"), "Origin header is not a valid URL"},
      {"empty origin", set("origin", ""), "Origin header is not a valid URL"},
      {"scheme alone", set("origin", "https:"), "Origin header is not a valid URL"},
      {"host alone", set("origin", "app.kestrelbox.com"), "Origin header is not a valid URL"},
      {"missing callback", drop("shell-callback"), "missing Shell-Callback header"},
      {"binary callback", set("shell-callback", "1\x01"),
       "Shell-Callback header value must be a string"},
      {"word callback", set("shell-callback", "abc"),
       "Shell-Callback header value must be a numeric string"},
      {"negative callback", set("shell-callback", "-1"),
       "Shell-Callback header value must be a numeric string"},
      {"callback above u32", set("shell-callback", "4294967296"),
       "Shell-Callback header value must be a numeric string"},
      {"two plus signs", set("shell-callback", "++1"),
       "Shell-Callback header value must be a numeric string"},
      {"plus alone", set("shell-callback", "+"),
       "Shell-Callback header value must be a numeric string"},
      {"padded callback", set("shell-callback", " 1"),
       "Shell-Callback header value must be a numeric string"},
      {"missing error id", drop("shell-error"), "missing Shell-Error header"},
      {"fractional error id", set("shell-error", "1.5"),
       "Shell-Error header value must be a numeric string"},
      // Order: the content type is read before the invoke key, the key before the origin,
      // the callback id before the error id.
      {"content type before key",
       [](HttpRequest& http) {
         http.headers["content-type"] = "bogus";
         http.headers.erase("shell-invoke-key");
       },
       "unknown content type"},
      {"key before origin",
       [](HttpRequest& http) {
         http.headers.erase("shell-invoke-key");
         http.headers.erase("origin");
       },
       "missing Shell-Invoke-Key header"},
      {"headers before media type",
       [](HttpRequest& http) {
         http.headers["content-type"] = "text/html";
         http.headers.erase("shell-error");
       },
       "missing Shell-Error header"},
      {"callback before error id",
       [](HttpRequest& http) {
         http.headers.erase("shell-callback");
         http.headers.erase("shell-error");
       },
       "missing Shell-Callback header"},
  };
  for (const FailureCase& c : cases) {
    HttpRequest http = valid_request();
    c.change(http);
    ParsedIpcRequest parsed = parse_ipc_request(http);
    ASSERT_FALSE(parsed.is_call) << c.name;
    EXPECT_EQ(parsed.response.status, 500) << c.name;
    EXPECT_EQ(parsed.response.body, c.text) << c.name;
    EXPECT_EQ(parsed.response.headers.at("Content-Type"), "text/plain") << c.name;
    EXPECT_EQ(parsed.response.headers.count("Shell-Response"), 0u) << c.name;
    expect_cors(parsed.response);
  }
}

TEST(IpcRequest, JsonSyntaxErrorAnswersTheParserMessage) {
  HttpRequest http = valid_request();
  http.body = "{\"title\":";
  ParsedIpcRequest parsed = parse_ipc_request(http);
  ASSERT_FALSE(parsed.is_call);
  EXPECT_EQ(parsed.response.status, 500);
  EXPECT_NE(parsed.response.body.find("parse error"), std::string::npos) << parsed.response.body;
}

TEST(IpcRequest, ValidJsonCallBecomesAnInvokeRequest) {
  ParsedIpcRequest parsed = parse_ipc_request(valid_request());
  ASSERT_TRUE(parsed.is_call) << parsed.response.body;
  const InvokeRequest& request = parsed.request;
  EXPECT_EQ(request.cmd, "plugin:notification|notify");
  EXPECT_EQ(request.callback, 11u);
  EXPECT_EQ(request.error, 12u);
  EXPECT_EQ(request.url, "https://127.0.0.1:47443");
  EXPECT_EQ(request.invoke_key, "key-1234");
  EXPECT_EQ(request.headers.at("x-extra"), "kept");
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(request.body));
  EXPECT_EQ(std::get<nlohmann::json>(request.body), nlohmann::json({{"title", "t"}}));
}

TEST(IpcRequest, CallbackIdsAcceptOnePlusAndTheWholeU32Range) {
  HttpRequest http = valid_request();
  http.headers["shell-callback"] = "+7";
  http.headers["shell-error"] = "4294967295";
  ParsedIpcRequest parsed = parse_ipc_request(http);
  ASSERT_TRUE(parsed.is_call) << parsed.response.body;
  EXPECT_EQ(parsed.request.callback, 7u);
  EXPECT_EQ(parsed.request.error, 4294967295u);
}

TEST(IpcRequest, BodyKindFollowsTheContentType) {
  struct Case {
    const char* name;
    std::optional<std::string> content_type;
    std::string body;
    bool bytes;
  };
  const Case cases[] = {
      {"no content type means bytes", std::nullopt, "[1,2]", true},
      {"non-ASCII content type means bytes", std::string("application/json\xC3\xA9"), "{", true},
      {"octet stream", std::string("application/octet-stream"), std::string("\0\xFF", 2), true},
      {"padded json", std::string(" application/json\t"), "[1]", false},
      {"empty json body", std::string("application/json"), "", false},
  };
  for (const Case& c : cases) {
    HttpRequest http = valid_request();
    http.headers.erase("content-type");
    if (c.content_type) http.headers["content-type"] = *c.content_type;
    http.body = c.body;
    ParsedIpcRequest parsed = parse_ipc_request(http);
    ASSERT_TRUE(parsed.is_call) << c.name << ": " << parsed.response.body;
    ASSERT_EQ(std::holds_alternative<Bytes>(parsed.request.body), c.bytes) << c.name;
    if (c.bytes) {
      EXPECT_EQ(std::get<Bytes>(parsed.request.body), c.body) << c.name;
    } else if (c.body.empty()) {
      EXPECT_EQ(std::get<nlohmann::json>(parsed.request.body), nlohmann::json::object());
    } else {
      EXPECT_EQ(std::get<nlohmann::json>(parsed.request.body), nlohmann::json::parse(c.body));
    }
  }
}

TEST(IpcRequest, CommandNameIsPercentDecodedWithInvalidUtf8Replaced) {
  const std::pair<const char*, const char*> cases[] = {
      {"/read_file_bytes", "read_file_bytes"},
      {"/plugin%3A__SHELL_CHANNEL__%7Cfetch", "plugin:__SHELL_CHANNEL__|fetch"},
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/bad%FFname", "bad\xEF\xBF\xBDname"},
      {"/100%", "100%"},
      {"/%zz", "%zz"},
      {"/", ""},
  };
  for (const auto& [path, command] : cases) {
    HttpRequest http = valid_request();
    http.path = path;
    ParsedIpcRequest parsed = parse_ipc_request(http);
    ASSERT_TRUE(parsed.is_call) << path;
    EXPECT_EQ(parsed.request.cmd, command) << path;
  }
}

TEST(IpcRequest, Utf8LossyReplacesEachMaximalInvalidPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // a valid four-byte sequence
      {"a\xF0\x9F\x98", "a\xEF\xBF\xBD"},                        // truncated: one replacement
      {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAFx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(utf8_lossy(input), output);
}

TEST(IpcRequest, AnswersBecome200WithStatusHeader) {
  struct Case {
    Answer answer;
    const char* content_type;
    const char* status;
  };
  const Case cases[] = {
      {Answer::json("[1,2]"), "application/json", "ok"},
      {Answer::bytes(std::string("\0\x01", 2)), "application/octet-stream", "ok"},
      {Answer::failure("Command x not found"), "application/json", "error"},
      {Answer::byte_list(std::string("\0\xFF", 2)), "application/octet-stream", "ok"},
  };
  for (const Case& c : cases) {
    HttpResponse response = answer_to_http(c.answer);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.answer.data);
    EXPECT_EQ(response.headers.at("Content-Type"), c.content_type);
    EXPECT_EQ(response.headers.at("Shell-Response"), c.status);
    // Only a byte list tells the transport script to make a plain array of the body.
    EXPECT_EQ(response.headers.count("Shell-Body"), c.answer.kind == Answer::Kind::ByteList);
    if (c.answer.kind == Answer::Kind::ByteList) {
      EXPECT_EQ(response.headers.at("Shell-Body"), "byte-list");
    }
    expect_cors(response);
  }
  EXPECT_EQ(answer_to_http(Answer::failure("Command x not found")).body, "\"Command x not found\"");
}

TEST(IpcRequest, LargeByteListsWaitForTheCallersOriginUnderAToken) {
  ByteHandoffs handoffs;
  const std::uint64_t document = handoffs.current_document();
  const std::string page = "https://service.example";
  const Bytes small(kHandoffMinBytes - 1, '\x07');
  HttpResponse inline_response = answer_to_http(Answer::byte_list(small), handoffs, document, page);
  EXPECT_EQ(inline_response.headers.at("Shell-Body"), "byte-list");
  EXPECT_EQ(inline_response.body, small);
  // Other large answers keep their body.
  const Bytes large(kHandoffMinBytes, '\x80');
  EXPECT_EQ(answer_to_http(Answer::bytes(large), handoffs, document, page).body, large);

  HttpResponse handed = answer_to_http(Answer::byte_list(large), handoffs, document, page);
  EXPECT_EQ(handed.headers.at("Shell-Body"), "byte-list-handoff");
  EXPECT_EQ(handed.headers.at("Shell-Response"), "ok");
  EXPECT_EQ(handed.headers.at("Content-Type"), "text/plain");
  expect_cors(handed);
  const std::string token = handed.body;
  EXPECT_EQ(token.size(), 20u);

  // Another origin, an opaque one, a wrong token, or a page without an origin gets nothing and
  // takes nothing.
  EXPECT_FALSE(handoffs.take(token, "https://other.example/"));
  EXPECT_FALSE(handoffs.take(token, "null"));
  EXPECT_FALSE(handoffs.take(token, "file:///home/me/page.html"));
  EXPECT_FALSE(handoffs.take(std::string(20, 'x'), page + "/app"));
  EXPECT_FALSE(handoffs.take("", page + "/app"));
  // Any document of the origin takes it, once.
  std::optional<std::string> taken = handoffs.take(token, page + "/files/new?share=1");
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, large);
  EXPECT_FALSE(handoffs.take(token, page));
}

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> now =
      std::make_shared<std::chrono::steady_clock::time_point>();
  ByteHandoffs::Clock reader() const {
    return [now = now] { return *now; };
  }
  void advance(std::chrono::steady_clock::duration by) const { *now += by; }
};

TEST(IpcRequest, NoWaitingHandoffIsDroppedToMakeRoom) {
  ByteHandoffs handoffs({.max_waiting_bytes = 10});
  const std::uint64_t document = handoffs.current_document();
  const std::string page = "shell://localhost/dev/driver.html";
  std::vector<std::string> tokens;
  for (char byte : std::string("abcdefghij")) {
    Result<std::string> token = handoffs.put(document, page, std::string(1, byte));
    ASSERT_TRUE(token) << token.error();
    tokens.push_back(*token);
  }
  // The eleventh byte is over the bound: refused with a reason, and nothing waiting goes.
  Result<std::string> refused = handoffs.put(document, page, "k");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("has not taken the bytes of its earlier answers"),
            std::string::npos)
      << refused.error();
  EXPECT_EQ(handoffs.waiting_bytes(), 10u);
  EXPECT_EQ(handoffs.take(tokens[0], page), "a");
  // Taking makes room again.
  Result<std::string> fits = handoffs.put(document, page, "k");
  ASSERT_TRUE(fits);
  for (std::size_t i = 1; i < tokens.size(); ++i)
    EXPECT_EQ(handoffs.take(tokens[i], page), std::string(1, static_cast<char>('a' + i)));
  EXPECT_EQ(handoffs.take(*fits, page), "k");

  // Over the bound as an answer: the call fails, it does not lose another.
  ByteHandoffs small({.max_waiting_bytes = kHandoffMinBytes});
  HttpResponse first = answer_to_http(Answer::byte_list(Bytes(kHandoffMinBytes, 'x')), small,
                                      small.current_document(), page);
  HttpResponse second = answer_to_http(Answer::byte_list(Bytes(kHandoffMinBytes, 'y')), small,
                                       small.current_document(), page);
  EXPECT_EQ(second.headers.at("Shell-Response"), "error");
  EXPECT_EQ(small.take(first.body, page), Bytes(kHandoffMinBytes, 'x'));
}

TEST(IpcRequest, UntakenBytesGoWithTheirDocumentOrAfterTheirLifetime) {
  const ManualClock clock;
  ByteHandoffs handoffs({.lifetime = std::chrono::seconds(30)}, clock.reader());
  const std::string page = "https://service.example";

  // The document goes: what it left goes, and bytes arriving for it later are not kept.
  const std::uint64_t old_document = handoffs.current_document();
  Result<std::string> left = handoffs.put(old_document, page, "left behind");
  handoffs.next_document();
  EXPECT_EQ(handoffs.waiting_bytes(), 0u);
  EXPECT_FALSE(handoffs.take(*left, page));
  Result<std::string> late = handoffs.put(old_document, page, "too late");
  ASSERT_TRUE(late);
  EXPECT_EQ(handoffs.waiting_bytes(), 0u);
  EXPECT_FALSE(handoffs.take(*late, page));

  // Untaken for the whole lifetime: gone, while younger bytes stay.
  const std::uint64_t document = handoffs.current_document();
  Result<std::string> old_bytes = handoffs.put(document, page, "old");
  clock.advance(std::chrono::seconds(20));
  Result<std::string> young_bytes = handoffs.put(document, page, "young");
  clock.advance(std::chrono::seconds(10));
  handoffs.release_expired();
  EXPECT_EQ(handoffs.waiting_bytes(), 5u);
  EXPECT_FALSE(handoffs.take(*old_bytes, page));
  EXPECT_EQ(handoffs.take(*young_bytes, page), "young");
}

}  // namespace
}  // namespace kestrelbox
