/*
 * Checks the readers that pull typed arguments out of a command's body, and above all the exact
 * error texts they give back. Each reader takes the body, the command name and the key, and
 * returns either the value or a message that names both. The cases cover JSON bodies with a right,
 * wrong or missing value, then bodies that carry raw bytes instead of JSON. Expected messages are
 * built by one helper, so the shared wording stands in a single place.
 */
#include <gtest/gtest.h>

#include "bridge/args.h"

namespace kestrelbox {
namespace {

// Malformed text makes the parser throw, so a typing error in a test input ends that test instead
// of looking like an argument fault.
Body json_body(const char* text) {
  return nlohmann::json::parse(text);
}

// Wraps a fault in the common frame. For key "path" and command "notify" it gives "invalid args
// `path` for command `notify`: " followed by the fault.
std::string args_failure(const char* key, const char* cmd, const std::string& fault) {
  return std::string("invalid args `") + key + "` for command `" + cmd + "`: " + fault;
}

TEST(Args, U32AcceptsTheWholeRangeAndNamesEveryFault) {
  const char* cmd = "set_unread_count";
  // Both ends of the range are accepted, 0 and 4294967295 (2^32 - 1), and the unrelated key "x" is
  // ignored.
  const std::pair<const char*, std::uint32_t> good[] = {{R"({"count":0})", 0u},
                                                        {R"({"count":4294967295})", 4294967295u},
                                                        {R"({"count":7,"x":1})", 7u}};
  for (const auto& [text, value] : good) {
    Result<std::uint32_t> count = arg_u32(json_body(text), cmd, "count");
    ASSERT_TRUE(count.ok()) << text << ": " << count.error();
    EXPECT_EQ(*count, value);
  }

  // Integers just outside the range, -1 and 2^32, are an invalid value; anything that is not an
  // integer is an invalid type. 1e20 is parsed as floating point and printed as 1e+20. A body that
  // is an array or a string has no keys at all, so it reports the key as missing.
  const std::pair<const char*, std::string> bad[] = {
      {R"({"count":-1})", "invalid value: integer `-1`, expected a 32-bit unsigned integer"},
      {R"({"count":4294967296})",
       "invalid value: integer `4294967296`, expected a 32-bit unsigned integer"},
      {R"({"count":1.5})",
       "invalid type: floating point `1.5`, expected a 32-bit unsigned integer"},
      {R"({"count":1e20})",
       "invalid type: floating point `1e+20`, expected a 32-bit unsigned integer"},
      {R"({"count":"3"})", "invalid type: string \"3\", expected a 32-bit unsigned integer"},
      {R"({"count":null})", "invalid type: null, expected a 32-bit unsigned integer"},
      {R"({"count":true})", "invalid type: boolean `true`, expected a 32-bit unsigned integer"},
      {R"({"count":[1]})", "invalid type: sequence, expected a 32-bit unsigned integer"},
      {R"({})", "command set_unread_count missing required key count"},
      {R"([1,2])", "command set_unread_count missing required key count"},
      {R"("count")", "command set_unread_count missing required key count"},
  };
  for (const auto& [text, fault] : bad) {
    Result<std::uint32_t> count = arg_u32(json_body(text), cmd, "count");
    ASSERT_FALSE(count.ok()) << text;
    EXPECT_EQ(count.error(), args_failure("count", cmd, fault)) << text;
  }
}

TEST(Args, ObjectIsReturnedWholeOrNamesItsFault) {
  Result<nlohmann::json> options =
      arg_object(json_body(R"({"options":{"title":"T"}})"), "notify", "options");
  ASSERT_TRUE(options.ok()) << options.error();
  // The nested object comes back unchanged, without its fields being checked.
  EXPECT_EQ(*options, nlohmann::json({{"title", "T"}}));

  Result<nlohmann::json> text = arg_object(json_body(R"({"options":"T"})"), "notify", "options");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(),
            args_failure("options", "notify", "invalid type: string \"T\", expected a map"));
}

TEST(Args, StringAndBoolNameTheirTypeFaults) {
  Result<std::string> path = arg_string(json_body(R"({"path":3})"), "read_file_bytes", "path");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), args_failure("path", "read_file_bytes",
                                       "invalid type: integer `3`, expected a string"));

  Result<std::string> empty = arg_string(json_body("{}"), "read_file_bytes", "path");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), args_failure("path", "read_file_bytes",
                                        "command read_file_bytes missing required key path"));

  Result<std::string> ok =
      arg_string(json_body(R"({"path":"/tmp/a b"})"), "read_file_bytes", "path");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "/tmp/a b");

  // Nothing is converted: neither the string "true" nor the number 1 passes for a boolean.
  const std::pair<const char*, const char*> bad_bools[] = {
      {R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":{}})", "invalid type: map, expected a boolean"},
  };
  for (const auto& [text, fault] : bad_bools) {
    Result<bool> enabled = arg_bool(json_body(text), "set_autostart_enabled", "enabled");
    ASSERT_FALSE(enabled.ok()) << text;
    EXPECT_EQ(enabled.error(), args_failure("enabled", "set_autostart_enabled", fault));
  }
  Result<bool> enabled =
      arg_bool(json_body(R"({"enabled":false})"), "set_autostart_enabled", "enabled");
  ASSERT_TRUE(enabled.ok());
  EXPECT_FALSE(*enabled);
}

// In contrast to arg_string, a missing key is a success that holds no value. The array body counts
// as a missing key too, while a value of the wrong type is still an error.
TEST(Args, OptionalStringTreatsMissingAndNullAsAbsent) {
  const char* cmd = "show_notification";
  for (const char* text : {R"({})", R"({"conversationId":null})", R"([1])"}) {
    auto id = arg_optional_string(json_body(text), cmd, "conversationId");
    ASSERT_TRUE(id.ok()) << text << ": " << id.error();
    EXPECT_FALSE(id->has_value()) << text;
  }
  auto present =
      arg_optional_string(json_body(R"({"conversationId":"c-1"})"), cmd, "conversationId");
  ASSERT_TRUE(present.ok());
  // The first star unwraps the Result and the second the optional inside it.
  EXPECT_EQ(**present, "c-1");

  auto wrong = arg_optional_string(json_body(R"({"conversationId":5})"), cmd, "conversationId");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(),
            args_failure("conversationId", cmd, "invalid type: integer `5`, expected a string"));
}

TEST(Args, BytesPayloadIsRefusedForEveryKind) {
  // A Body holds either JSON or Bytes, and the two raw bytes here select the second kind.
  Body bytes = Bytes("\x01\x02");
  const std::string fault =
      "command read_file_bytes expected a value for key path but the IPC call used a bytes payload";
  std::string expected = args_failure("path", "read_file_bytes", fault);
  EXPECT_EQ(arg_string(bytes, "read_file_bytes", "path").error(), expected);
  // The optional reader refuses raw bytes as well; it does not treat them as an absent value.
  EXPECT_EQ(arg_optional_string(bytes, "read_file_bytes", "path").error(), expected);
  EXPECT_EQ(arg_u32(bytes, "read_file_bytes", "path").error(), expected);
  EXPECT_EQ(arg_bool(bytes, "read_file_bytes", "path").error(), expected);
}

}  // namespace
}  // namespace kestrelbox
