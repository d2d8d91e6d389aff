/*
 * Checks how page messages are parsed and how their answers travel back, by running the resulting
 * scripts and calls in a real script engine. A test builds an answer, passes it to answer_script
 * with a message and a ChannelQueue, and hands the result to ScriptPage, which delivers it and
 * returns the recorded page calls as JSON. Three routes are told apart: a direct runCallback call,
 * a script that may fetch a queued answer through the channel, and a byte list fed in blocks to a
 * receiver. The remaining tests cover the parser, the embedding of JSON in scripts and the queue's
 * fetch by id.
 */
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>

#include "bridge/channel_queue.h"
#include "bridge/dispatch.h"
#include "bridge/page_scripts.h"
#include "bridge/post_message.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// Evaluates answer scripts in a real script engine, with the real transport script and a
// page-side stand-in for the rest of the bridge that records what runCallback and invoke receive.
class ScriptPage {
 public:
  ScriptPage() : context_(jsc_context_new(), g_object_unref) {
    run(R"(
      var window = globalThis;
      var calls = [];
      window.fetch = () => Promise.reject(new Error("no fetch here"));
      window.ipc = {};
      window.__SHELL_INTERNALS__ = {
        runCallback(id, data) {
          calls.push({id, kind: data instanceof ArrayBuffer ? "buffer" : typeof data,
                      value: data instanceof ArrayBuffer ? Array.from(new Uint8Array(data)) : data});
        },
        invoke(cmd, payload, options) {
          calls.push({id: -1, kind: "invoke", value: {cmd, payload, options}});
          return Promise.resolve("fetched");
        },
      };
      // Feeds bytes to a receiver as the web process extension does: one reused block at a time.
      function feed(receive, bytes, blockSize) {
        const block = new Uint8Array(Math.min(bytes.length, blockSize));
        let at = 0;
        do {
          const length = Math.min(block.length, bytes.length - at);
          block.set(bytes.slice(at, at + length));
          if (!receive(block, length, at, bytes.length)) return;
          at += length;
        } while (at < bytes.length);
      }
    )");
    std::string transport(page_script_source("transport.js"));
    // 17 is the length of the placeholder `__KB_INVOKE_KEY__`, which gives way to a quoted script
    // string. If the placeholder were renamed in the script, find would return npos and replace
    // would throw std::out_of_range, failing every test that builds a page.
    transport.replace(transport.find("__KB_INVOKE_KEY__"), 17, "\"key\"");
    run(transport);
  }

  // Runs `script` and returns the calls it made, as JSON.
  json calls_after(const std::string& script) {
    // One page serves many cases, so the record is emptied first and the result holds only the
    // calls of this delivery.
    run("calls = [];");
    run(script);
    // Reading the record in an evaluation of its own lets promise reactions queued by `script` run
    // first. The channel cases depend on this for their second entry, the callback made after
    // invoke resolves.
    return json::parse(run("JSON.stringify(calls)"));
  }

  // Delivers an answer as the web process extension does: a call is made on the internals
  // object with the value parsed from its JSON; bytes beside the script are fed, in blocks of
  // `block_size`, to the receiver the script evaluates to.
  json calls_after(const ScriptAnswer& answer, std::size_t block_size = 3) {
    // The order settles the route: a direct call wins, a script without bytes is simply run, and
    // only a script with bytes is treated as a receiver.
    if (answer.call) return calls_after(*answer.call);
    if (!answer.bytes) return calls_after(answer.script);
    json numbers = json::array();
    // Going through unsigned char keeps high bytes positive: 0xFF becomes 255, where a signed char
    // would give -1 and never match what a Uint8Array holds.
    for (unsigned char b : *answer.bytes) numbers.push_back(b);
    // With blocks of 3, 1024 bytes arrive as 341 full blocks and one of length 1. That last block
    // still carries two old bytes, so a receiver that ignored `length` would be caught. An empty
    // list still makes one call, with length 0, because feed tests its condition at the end.
    return calls_after_feeding(
        answer, "feed(receive, " + numbers.dump() + ", " + std::to_string(block_size) + ")");
  }

  // Makes the call through the engine's API instead of through script text. JSON that does not
  // parse turns into a fixed message sent to the error callback, so exactly one runCallback call
  // is made either way.
  json calls_after(const CallbackCall& call) {
    run("calls = [];");
    JSCContext* context = context_.get();
    JSCValue* value = jsc_value_new_from_json(context, call.json.c_str());
    std::uint32_t id = call.callback;
    if (!value) {
      value = jsc_value_new_string(context, "the answer is not JSON");
      id = call.error;
    }
    // A failed JSON parse leaves an exception pending on the context. It is cleared here so that
    // the check after the call sees only what runCallback itself raised.
    jsc_context_clear_exception(context);
    JSCValue* internals = jsc_context_get_value(context, "__SHELL_INTERNALS__");
    // The arguments are pairs of type and value, and G_TYPE_NONE ends the list; without it the
    // variadic call would read past its arguments.
    JSCValue* called = jsc_value_object_invoke_method(internals, "runCallback", G_TYPE_UINT, id,
                                                      JSC_TYPE_VALUE, value, G_TYPE_NONE);
    EXPECT_EQ(jsc_context_get_exception(context), nullptr) << call.json;
    g_object_unref(called);
    g_object_unref(internals);
    g_object_unref(value);
    return json::parse(run("JSON.stringify(calls)"));
  }

  // Evaluates a byte-list answer's receiver as `receive` and runs `feeding` with it.
  json calls_after_feeding(const ScriptAnswer& answer, const std::string& feeding) {
    run("calls = [];");
    // The script is an expression that evaluates to a function, and it is evaluated anew for each
    // feeding. A receiver that has already settled therefore cannot affect the next case, even
    // when the same answer is used again.
    run("var receive = " + answer.script + ";");
    run(feeding);
    return json::parse(run("JSON.stringify(calls)"));
  }

  // Evaluates a script and returns its result if that is a string, and empty text for any other
  // type. Callers that need another value wrap it in String() or JSON.stringify. An exception is
  // recorded as a test failure without ending the test, and also gives empty text.
  std::string run(const std::string& script) {
    JSCValue* value =
        jsc_context_evaluate(context_.get(), script.data(), static_cast<gssize>(script.size()));
    std::string text;
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
      ADD_FAILURE() << "script failed: " << jsc_exception_get_message(exception) << "\n"
                    << script.substr(0, 300);
      // The context keeps an exception until it is cleared, so leaving it would make the next,
      // unrelated script report this failure again.
      jsc_context_clear_exception(context_.get());
    } else if (jsc_value_is_string(value)) {
      char* raw = jsc_value_to_string(value);
      text = raw;
      g_free(raw);
    }
    g_object_unref(value);
    return text;
  }

 private:
  std::unique_ptr<JSCContext, decltype(&g_object_unref)> context_;
};

// The two ids differ so that the recorded call shows which way an answer settled: 5 is success, 6
// is failure.
PostMessage message(const std::string& cmd, bool blocked) {
  PostMessage m;
  m.request.cmd = cmd;
  m.request.callback = 5;
  m.request.error = 6;
  m.custom_protocol_ipc_blocked = blocked;
  return m;
}

// Returns a JSON array with one string, exactly `size` bytes long: two bytes open it, two close
// it, and 8192 leaves room for 8188 letters. `size` must be at least 4, or the unsigned
// subtraction wraps around.
std::string json_array_of_size(std::size_t size) {
  std::string text = "[\"";
  text.append(size - 4, 'x');
  text += "\"]";
  return text;
}

// The callback id 4294967295 is the largest 32-bit value, which a signed or narrower type would
// lose. Unknown members, at the top level and inside `options`, are ignored.
TEST(PostMessage, ParsesTheSixMembers) {
  Result<PostMessage> parsed = parse_post_message(R"({
    "cmd": "plugin:__SHELL_CHANNEL__|fetch", "callback": 4294967295, "error": 2,
    "options": {"headers": {"Shell-Channel-Id": "3"}, "customProtocolIpcBlocked": true,
                "other": 1},
    "payload": {"a": [1]}, "__SHELL_INVOKE_KEY__": "k", "extra": null})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->request.cmd, "plugin:__SHELL_CHANNEL__|fetch");
  EXPECT_EQ(parsed->request.callback, 4294967295u);
  EXPECT_EQ(parsed->request.error, 2u);
  // The header was sent as `Shell-Channel-Id` but is looked up in lower case: the parser folds
  // header names, and channel_fetch relies on that spelling.
  EXPECT_EQ(parsed->request.headers.at("shell-channel-id"), "3");
  EXPECT_TRUE(parsed->custom_protocol_ipc_blocked);
  EXPECT_EQ(std::get<json>(parsed->request.body), json({{"a", {1}}}));
  EXPECT_EQ(parsed->request.invoke_key, "k");
  EXPECT_TRUE(parsed->request.url.empty());

  // With an empty `options` object, the blocked flag falls back to false and the headers to none.
  // An array payload stays JSON and is not taken for a list of bytes.
  Result<PostMessage> defaults = parse_post_message(
      R"({"cmd":"c","callback":1,"error":2,"options":{},"payload":[1,2],"__SHELL_INVOKE_KEY__":"k"})");
  ASSERT_TRUE(defaults.ok()) << defaults.error();
  EXPECT_FALSE(defaults->custom_protocol_ipc_blocked);
  EXPECT_TRUE(defaults->request.headers.empty());
  EXPECT_TRUE(std::get<json>(defaults->request.body).is_array());
}

TEST(PostMessage, MalformedMessagesNameTheFault) {
  // Each fault is matched as a part of the error text, so the wording around it may vary. The ids
  // are tried just outside their range on both sides: -1, and 4294967296, which is one more than
  // 32 bits can hold.
  const std::pair<const char*, const char*> cases[] = {
      {"{", "parse error"},
      {"[]", "expected a message object"},
      {R"({"callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})", "missing field `cmd`"},
      {R"({"cmd":"c","callback":-1,"error":2,"__SHELL_INVOKE_KEY__":"k"})",
       "invalid type for field `callback`: expected a 32-bit unsigned integer"},
      {R"({"cmd":"c","callback":1,"error":4294967296,"__SHELL_INVOKE_KEY__":"k"})",
       "invalid type for field `error`"},
      {R"({"cmd":"c","callback":1,"error":2})", "missing field `__SHELL_INVOKE_KEY__`"},
      {R"({"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k",
           "options":{"customProtocolIpcBlocked":"yes"}})",
       "invalid type for field `options.customProtocolIpcBlocked`"},
      {R"({"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k",
           "options":{"headers":{"a":1}}})",
       "invalid type for field `options.headers.a`"},
  };
  for (const auto& [text, fault] : cases) {
    Result<PostMessage> parsed = parse_post_message(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_NE(parsed.error().find(fault), std::string::npos) << text << " -> " << parsed.error();
  }

  ScriptPage page;
  page.run("var logged; console.error = (text) => { logged = text; };");
  // The text holds quotes and a line break, either of which would end a script string early if it
  // were pasted in unescaped.
  page.run(malformed_message_script("bad \"quote\"\n"));
  EXPECT_EQ(page.run("logged"), "bad \"quote\"\n");
}

// Runs each answer through answer_script and the page, then compares what the page saw with the
// form expected for its size, kind and command. A small answer goes inline and a large one is
// queued for a fetch, unless the channel is blocked or the message is itself such a fetch, which
// would otherwise be answered with yet another fetch.
TEST(PostMessage, AnswerFormsFollowSizeAndChannel) {
  ScriptPage page;
  ChannelQueue queue;
  // The sizes sit on both sides of the limits: JSON is queued from 8192 bytes and raw bytes from
  // 1024. The 9002-byte string shows that JSON which is neither an object nor an array stays
  // inline at any of these sizes.
  const std::string small_json = json_array_of_size(8191);
  const std::string large_json = json_array_of_size(8192);
  const std::string large_string = "\"" + std::string(9000, 'y') + "\"";
  const Bytes small_bytes(1023, '\xFF');
  const Bytes large_bytes(1024, '\x01');

  struct Case {
    const char* name;
    PostMessage message;
    Answer answer;
    const char* kind;  // of the runCallback call, or "invoke" when fetched through the channel
  };
  // The kind is the result of typeof, so plain arrays and null both count as "object". For raw
  // bytes, "buffer" therefore means an ArrayBuffer and "object" an array of numbers.
  const Case cases[] = {
      {"small json inline", message("get_pending_files", false), Answer::json(small_json),
       "object"},
      {"large json queued", message("get_pending_files", false), Answer::json(large_json),
       "invoke"},
      {"large non-structured json inline", message("c", false), Answer::json(large_string),
       "string"},
      {"large json, channel blocked", message("c", true), Answer::json(large_json), "object"},
      {"large json answering a fetch", message(kChannelFetchCommand, false),
       Answer::json(large_json), "object"},
      {"large json answering a fetch with further name parts",
       message("plugin:__SHELL_CHANNEL__|fetch|x", false), Answer::json(large_json), "object"},
      {"large json answering another channel command",
       message("plugin:__SHELL_CHANNEL__|fetchx", false), Answer::json(large_json), "invoke"},
      {"small bytes as buffer", message("c", false), Answer::bytes(small_bytes), "buffer"},
      {"large bytes queued", message("c", false), Answer::bytes(large_bytes), "invoke"},
      {"bytes, channel blocked", message("c", true), Answer::bytes(large_bytes), "object"},
      {"bytes answering a fetch", message(kChannelFetchCommand, true), Answer::bytes(small_bytes),
       "object"},
      // Byte lists of any size travel beside the script, never through the channel.
      {"small byte list", message("c", false), Answer::byte_list(small_bytes), "object"},
      {"large byte list", message("c", false), Answer::byte_list(large_bytes), "object"},
      {"byte list, channel blocked", message("c", true), Answer::byte_list(large_bytes), "object"},
      {"empty byte list", message("c", true), Answer::byte_list(""), "object"},
      {"null", message("c", false), Answer::json("null"), "object"},
  };
  for (const Case& c : cases) {
    Answer answer = c.answer;
    ScriptAnswer delivered = answer_script(c.message, c.answer, queue);
    EXPECT_EQ(delivered.bytes.has_value(), answer.kind == Answer::Kind::ByteList) << c.name;
    json calls = page.calls_after(delivered);
    ASSERT_FALSE(calls.empty()) << c.name;
    const json& call = calls[0];
    EXPECT_EQ(call["kind"], c.kind) << c.name;
    if (std::string(c.kind) == "invoke") {
      EXPECT_EQ(call["value"]["cmd"], kChannelFetchCommand) << c.name;
      EXPECT_TRUE(call["value"]["payload"].is_null()) << c.name;
      std::string id = call["value"]["options"]["headers"]["Shell-Channel-Id"];
      // The id the page was told to fetch must lead to the entry in the queue. Kind and data are
      // compared with the original, so an answer that was cut or converted before queueing would
      // fail here.
      std::optional<Answer> queued = queue.take(static_cast<std::uint32_t>(std::stoul(id)));
      ASSERT_TRUE(queued.has_value()) << c.name;
      EXPECT_EQ(queued->kind, answer.kind) << c.name;
      EXPECT_EQ(queued->data, answer.data) << c.name;
      // The fetched result goes to the success callback.
      ASSERT_EQ(calls.size(), 2u) << c.name;
      EXPECT_EQ(calls[1], json::parse(R"({"id":5,"kind":"string","value":"fetched"})")) << c.name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(call["id"], 5) << c.name;
    if (answer.kind == Answer::Kind::Bytes || answer.kind == Answer::Kind::ByteList) {
      json expected = json::array();
      for (unsigned char b : answer.data) expected.push_back(b);
      EXPECT_EQ(call["value"], expected) << c.name;
    } else {
      EXPECT_EQ(call["value"], json::parse(answer.data)) << c.name;
    }
  }

  json failed = page.calls_after(
      answer_script(message("c", false), Answer::failure("Command c not found"), queue));
  EXPECT_EQ(failed, json::parse(R"([{"id":6,"kind":"string","value":"Command c not found"}])"));
}

// The channel is reported as blocked in each case, so the answers come back as direct calls with
// no script text to evaluate.
TEST(PostMessage, InlineAnswersAreCallsWithTheValueJsonParseGives) {
  ScriptPage page;
  ChannelQueue queue;
  struct Case {
    const char* name;
    Answer answer;
    const char* calls;  // what the page's runCallback receives
  };
  const Case cases[] = {
      // An own key, as JSON.parse makes it, never the prototype of the value.
      {"a __proto__ key", Answer::json(R"({"__proto__":{"polluted":1},"a":1})"),
       R"([{"id":5,"kind":"object","value":{"__proto__":{"polluted":1},"a":1}}])"},
      {"a string", Answer::json(R"("it's \u2028 \"quoted\"")"),
       R"([{"id":5,"kind":"string","value":"it's \u2028 \"quoted\""}])"},
      {"a failure", Answer::failure("Command c not found"),
       R"([{"id":6,"kind":"string","value":"Command c not found"}])"},
      // The call still settles, on the error callback.
      {"text that is not JSON", Answer::json("[1,"),
       R"([{"id":6,"kind":"string","value":"the answer is not JSON"}])"},
  };
  for (const Case& c : cases) {
    const ScriptAnswer delivered = answer_script(message("c", true), c.answer, queue);
    ASSERT_TRUE(delivered.call.has_value()) << c.name;
    EXPECT_TRUE(delivered.script.empty()) << c.name;
    EXPECT_EQ(page.calls_after(delivered), json::parse(c.calls)) << c.name;
  }
  // Had `__proto__` been applied as a prototype and merged into the shared one, this would read 1.
  // String() is needed because run returns nothing for an undefined value.
  EXPECT_EQ(page.run("String(Object.prototype.polluted)"), "undefined");
}

TEST(PostMessage, ByteListsThePageCannotTakeFailTheCall) {
  ScriptPage page;
  ChannelQueue queue;
  const ScriptAnswer answer =
      answer_script(message("read_file_bytes", false), Answer::byte_list("abc"), queue);
  const json failed = json::array(
      {{{"id", 6}, {"kind", "string"}, {"value", "cannot hand the answer's bytes to the page"}}});
  // The second feeding announces 3 bytes, delivers 2 and then reports the loss; the && reaches
  // that step only if the receiver asked for more. The third announces 2 ** 32 entries, one more
  // than the longest array a script can have, 2 ** 32 - 1.
  const std::pair<const char*, const char*> failures[] = {
      {"no bytes could be had", "receive(null)"},
      {"the bytes went after the first block",
       "receive(new Uint8Array([97, 98]), 2, 0, 3) && receive(null)"},
      {"the list is longer than the page can hold", "receive(new Uint8Array([97]), 1, 0, 2 ** 32)"},
  };
  for (const auto& [name, feeding] : failures)
    EXPECT_EQ(page.calls_after_feeding(answer, feeding), failed) << name;
  // Blocks after the call settled change nothing.
  EXPECT_EQ(page.calls_after_feeding(answer,
                                     "receive(new Uint8Array([97, 98, 99]), 3, 0, 3);"
                                     "receive(new Uint8Array([1]), 1, 0, 1); receive(null);"),
            json::parse(R"([{"id":5,"kind":"object","value":[97,98,99]}])"));
}

TEST(PostMessage, EmbedJsonSurvivesQuotesBackslashesAndLineTerminators) {
  // Short and non-structured texts stay as they are.
  EXPECT_EQ(embed_json("{\"a\":1}"), "{\"a\":1}");
  const std::string long_string = "\"" + std::string(20000, 'a') + "\"";
  EXPECT_EQ(embed_json(long_string), long_string);
  // Arrays and objects of up to 10240 bytes are embedded as they are; from 10241 they are wrapped
  // in a JSON.parse call.
  const std::string at_limit = json_array_of_size(10240);
  EXPECT_EQ(embed_json(at_limit), at_limit);
  EXPECT_EQ(embed_json(json_array_of_size(10241)).rfind("JSON.parse('", 0), 0u);

  json tricky = json::array();
  tricky.push_back("it's a \\ back\"slash\" with \n newline, \xE2\x80\xA8 and \xE2\x80\xA9");
  tricky.push_back(std::string(11000, 'z'));
  // nlohmann's dump leaves U+2028 and U+2029 unescaped, so the text holds them raw next to quotes,
  // backslashes and line breaks. The 11000 letters only push it over the size at which embed_json
  // wraps.
  std::string text = tricky.dump(1);  // raw newlines between values
  // A carriage return and line feed before the closing bracket are valid white space in JSON but
  // would break a quoted script string, so they must be escaped as well.
  text.insert(text.size() - 1, "\r\n");
  std::string embedded = embed_json(text);
  ASSERT_EQ(embedded.rfind("JSON.parse('", 0), 0u);

  ScriptPage page;
  std::string round_trip = page.run("JSON.stringify(" + embedded + ")");
  ASSERT_FALSE(round_trip.empty());
  // The values are compared after parsing, since JSON.stringify drops the white space that the
  // original text had between them.
  EXPECT_EQ(json::parse(round_trip), tricky);
}

// Ids count up from 0 in the order of pushing, and a fetch removes its entry, so a second fetch of
// the same id fails.
TEST(ChannelQueue, DataIsFetchedOnceByValidId) {
  ChannelQueue queue;
  std::uint32_t first = queue.push(Answer::json("[1]"));
  std::uint32_t second = queue.push(Answer::bytes("ab"));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);

  InvokeRequest request;
  request.headers["shell-channel-id"] = "+1";
  Answer fetched = channel_fetch(queue, request);
  EXPECT_EQ(fetched.kind, Answer::Kind::Bytes);
  EXPECT_EQ(fetched.data, "ab");
  Answer again = channel_fetch(queue, request);
  EXPECT_EQ(again.kind, Answer::Kind::Error);
  // The error data is itself JSON, which is why the expected text includes the quotes.
  EXPECT_EQ(again.data, "\"data not found\"");

  // A plus sign is accepted, as "+1" showed above, but a minus sign, a trailing space and a number
  // beyond 32 bits are not. Unusable ids give the same answer as an absent header.
  for (const char* bad : {"", "x", "-0", "4294967296", "0 "}) {
    request.headers["shell-channel-id"] = bad;
    EXPECT_EQ(channel_fetch(queue, request).data, "\"missing channel id header\"") << bad;
  }
  request.headers.clear();
  EXPECT_EQ(channel_fetch(queue, request).data, "\"missing channel id header\"");

  // The first entry is still there after another id was fetched and several bad ids were refused.
  request.headers["shell-channel-id"] = "0";
  EXPECT_EQ(channel_fetch(queue, request).data, "[1]");
}

}  // namespace
}  // namespace kestrelbox
