#include <gtest/gtest.h>

#include "bridge/invoke_key.h"

namespace kestrelbox {
namespace {

TEST(InvokeKey, Z85MatchesTheReferenceExample) {
  EXPECT_EQ(z85_encode(std::string("\x86\x4F\xD2\x6F\xB5\x59\xF7\x5B", 8)), "HelloWorld");
  EXPECT_EQ(z85_encode(std::string(4, '\0')), "00000");
  EXPECT_EQ(z85_encode(std::string(4, '\xFF')), "%nSc0");
  EXPECT_EQ(z85_encode("abc"), "");  // not a multiple of four
}

TEST(InvokeKey, KeysAreTwentyZ85CharactersAndDiffer) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string first = make_invoke_key();
  std::string second = make_invoke_key();
  EXPECT_EQ(first.size(), 20u);
  EXPECT_EQ(first.find_first_not_of(alphabet), std::string::npos) << first;
  EXPECT_NE(first, second);
}

TEST(InvokeKey, MatchesOnlyTheSameBytes) {
  std::string key = "0123456789abcdefghij";
  EXPECT_TRUE(invoke_key_matches(key, key));
  EXPECT_FALSE(invoke_key_matches(key, "0123456789abcdefghiJ"));
  EXPECT_FALSE(invoke_key_matches(key, "X123456789abcdefghij"));
  EXPECT_FALSE(invoke_key_matches(key, key.substr(0, 19)));
  EXPECT_FALSE(invoke_key_matches(key, key + "k"));
  EXPECT_FALSE(invoke_key_matches(key, ""));
}

}  // namespace
}  // namespace kestrelbox
