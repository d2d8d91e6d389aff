// Update signatures: the strict base64 decoder, and minisign files made by the minisign tool
// itself (tests/unit/fixtures/minisign) read and checked against update bytes.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "facilities/updater/signature.h"
#include "tests/unit/minisign_signer.h"

namespace kestrelbox {
namespace {

// "" when the text decodes, else the error text.
std::string decode_error(std::string_view text) {
  Result<std::string> decoded = base64_decode(text);
  return decoded ? "" : decoded.error();
}

TEST(Base64Decode, DecodesPaddedStandardAlphabet) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"AP8A", std::string("\x00\xff\x00", 3)},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const Case& c : cases) {
    Result<std::string> decoded = base64_decode(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

TEST(Base64Decode, RoundTripsEveryByteAtEveryPaddingLength) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(255 - i));
  for (std::size_t length : {0, 1, 2, 3, 4, 5, 6, 254, 255, 256}) {
    std::string part = bytes.substr(0, length);
    Result<std::string> decoded = base64_decode(encode(part));
    ASSERT_TRUE(decoded) << length << ": " << decoded.error();
    EXPECT_EQ(*decoded, part) << length;
  }
}

TEST(Base64Decode, EachInvalidInputHasOneText) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  const Case cases[] = {
      // Bytes outside the alphabet, reported at the first one, before any length check.
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
      {"Zm9\xc3\xa9", "Invalid symbol 195, offset 3."},
      {"Zm-", "Invalid symbol 45, offset 2."},
      {"REPLACE_WITH_MINISIGN_PUBLIC_KEY", "Invalid symbol 95, offset 7."},
      {"Zm8=\n", "Invalid symbol 10, offset 4."},
      {"Zg=-", "Invalid symbol 45, offset 3."},
      // '=' anywhere but in the run that ends the text.
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zg=A", "Invalid symbol 61, offset 2."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      // Missing or extra padding that leaves a length no group size fits.
      {"Zg", "Invalid input length: 2"},
      {"Zm8", "Invalid input length: 3"},
      {"Zg=", "Invalid input length: 3"},
      {"Zg===", "Invalid input length: 5"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      // Whole groups, but padding that no data length calls for.
      {"Z===", "Invalid padding"},
      {"====", "Invalid padding"},
      {"Zm9v====", "Invalid padding"},
      // Bits past the last byte must be zero: 'h' is 100001, '9' is 111101.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vZh==", "Invalid last symbol 104, offset 5."},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error(c.text), c.error) << c.text;
}

// --- minisign files ---

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupported =
    "This signature algorithm is not supported by this implementation";
constexpr const char* kOtherKey =
    "The signature was created with a different key than the one provided";
constexpr const char* kFailed = "The signature verification failed";
constexpr const char* kLegacyOver64 =
    "The signature verification failed: a legacy signature over exactly 64 bytes is refused";

std::string fixture(const std::string& name) {
  std::ifstream in(KESTRELBOX_SOURCE_DIR "/tests/unit/fixtures/minisign/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines = lines_of(text);
  lines.at(index) = line;
  return join(lines);
}

std::string without_line(const std::string& text, std::size_t index) {
  std::vector<std::string> lines = lines_of(text);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
  return join(lines);
}

// The bytes of a base64 line, decoded by libsodium.
std::string line_bytes(const std::string& text, std::size_t index) {
  std::string line = lines_of(text).at(index);
  std::string bytes(line.size(), '\0');
  std::size_t size = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), line.data(),
                        line.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0)
      << line;
  bytes.resize(size);
  return bytes;
}

// Lets `change` edit the bytes of a base64 line and encodes them again.
std::string with_line_bytes(const std::string& text, std::size_t index,
                            const std::function<void(std::string&)>& change) {
  std::string bytes = line_bytes(text, index);
  change(bytes);
  return with_line(text, index, encode(bytes));
}

std::string crlf(const std::string& text) {
  return join(lines_of(text), "\r\n");
}

void flip_byte(std::string& bytes, std::size_t at) {
  bytes.at(at) ^= 0x01;
}

TEST(UpdateSignature, VerifiesAndRejectsMinisignFiles) {
  const std::string data = fixture("update.bin");
  const std::string key = fixture("test.pub");
  const std::string prehashed = fixture("update.bin.prehashed.sig");
  const std::string legacy = fixture("update.bin.legacy.sig");
  ASSERT_FALSE(data.empty());
  ASSERT_EQ(lines_of(prehashed).size(), 4u);

  // Signature line: 2 bytes algorithm, 8 bytes key id, 64 bytes signature.
  auto signature_line = [](const std::string& sig, const std::function<void(std::string&)>& f) {
    return with_line_bytes(sig, 1, f);
  };
  const std::string key_id = line_bytes(key, 1).substr(2, 8);

  struct Case {
    const char* name;
    std::string data, key_text, signature_text, error;
  };
  const Case cases[] = {
      {"pre-hashed", data, key, prehashed, ""},
      {"legacy", data, key, legacy, ""},
      {"CRLF key and signature", data, crlf(key), crlf(prehashed), ""},
      {"last line without its end", data, key.substr(0, key.size() - 1),
       prehashed.substr(0, prehashed.size() - 1), ""},
      {"key algorithm ED", data, with_line_bytes(key, 1, [](std::string& b) { b[1] = 'D'; }),
       prehashed, ""},
      {"empty update", "", key, prehashed, kFailed},

      {"other key", data, key, fixture("update.bin.other-key.sig"), kOtherKey},
      {"other key's signature under this key id", data, key,
       signature_line(fixture("update.bin.other-key.sig"),
                      [&](std::string& b) { b.replace(2, 8, key_id); }),
       kFailed},
      {"altered trusted comment", data, key, fixture("update.bin.altered-comment.sig"), kFailed},
      {"altered data, pre-hashed", data + "x", key, prehashed, kFailed},
      {"altered data, legacy", data + "x", key, legacy, kFailed},
      {"altered signature bytes", data, key,
       signature_line(prehashed, [](std::string& b) { flip_byte(b, 40); }), kFailed},
      {"altered global signature", data, key,
       with_line_bytes(prehashed, 3, [](std::string& b) { flip_byte(b, 10); }), kFailed},
      {"legacy signature marked pre-hashed", data, key,
       signature_line(legacy, [](std::string& b) { b[1] = 'D'; }), kFailed},
      {"pre-hashed signature marked legacy", data, key,
       signature_line(prehashed, [](std::string& b) { b[1] = 'd'; }), kFailed},
      // The global signature does not cover the algorithm bytes: relabelled as legacy, the real
      // pre-hashed signature would verify the file's digest offered as the update itself.
      {"pre-hashed signature marked legacy over the file's digest", blake2b(data), key,
       signature_line(prehashed, [](std::string& b) { b[1] = 'd'; }), kLegacyOver64},

      {"signature algorithm", data, key,
       signature_line(prehashed, [](std::string& b) { b[1] = 'x'; }), kUnsupported},
      {"key algorithm", data, with_line_bytes(key, 1, [](std::string& b) { b[0] = 'e'; }),
       prehashed, kUnsupported},

      {"key line one byte short", data,
       with_line_bytes(key, 1, [](std::string& b) { b.pop_back(); }), prehashed, kInvalidEncoding},
      {"key line one byte long", data,
       with_line_bytes(key, 1, [](std::string& b) { b.push_back('\0'); }), prehashed,
       kInvalidEncoding},
      {"signature line one byte short", data, key,
       signature_line(prehashed, [](std::string& b) { b.pop_back(); }), kInvalidEncoding},
      {"global signature one byte long", data, key,
       with_line_bytes(prehashed, 3, [](std::string& b) { b.push_back('\0'); }), kInvalidEncoding},
      {"key line not base64", data, with_line(key, 1, lines_of(key)[1] + " "), prehashed,
       kInvalidEncoding},
      {"signature line not base64", data, key, with_line(prehashed, 1, "RWQ-"), kInvalidEncoding},
      {"empty key", data, "", prehashed, kInvalidEncoding},
      {"key without its key line", data, without_line(key, 1), prehashed, kInvalidEncoding},
      {"signature without global signature", data, key, without_line(prehashed, 3),
       kInvalidEncoding},
      {"signature without trusted comment", data, key, without_line(prehashed, 2),
       kInvalidEncoding},
      {"trusted comment without its space", data, key,
       with_line(prehashed, 2, "trusted comment:kestrelbox test update 1.2.3"), kInvalidEncoding},
      {"line ends of a lone CR", data, key, join(lines_of(prehashed), "\r"), kInvalidEncoding},
  };
  for (const Case& c : cases) {
    Status status = verify_update_signature(c.data, encode(c.key_text), encode(c.signature_text));
    EXPECT_EQ(status.ok() ? "" : status.error(), c.error) << c.name;
  }
}

TEST(UpdateSignature, LegacySignatureOverExactlySixtyFourBytesIsRefused) {
  ASSERT_GE(sodium_init(), 0);
  const MinisignSigner signer;
  const std::string key = encode(signer.public_key_file());
  struct Case {
    std::size_t size;
    bool prehashed;
    std::string error;
  };
  const Case cases[] = {
      {63, false, ""},   {65, false, ""},  {64, true, ""}, {64, false, kLegacyOver64},
      {1000, false, ""}, {1000, true, ""},
  };
  for (const Case& c : cases) {
    const std::string data(c.size, 'u');
    const Status status =
        verify_update_signature(data, key, encode(signer.signature_file(data, c.prehashed)));
    EXPECT_EQ(status.ok() ? "" : status.error(), c.error)
        << c.size << (c.prehashed ? " pre-hashed" : " legacy");
  }
}

// A download is hashed chunk by chunk as it arrives; only a legacy signature asks for the
// whole file, and a failure to provide it is the verification's failure.
TEST(UpdateSignature, ADigestTakenPieceByPieceVerifiesAsTheWholeFile) {
  const MinisignSigner signer;
  const std::string key = encode(signer.public_key_file());
  std::string data(10000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  struct Case {
    bool prehashed;
    std::size_t piece;
    bool tampered;
    std::string error;
  };
  const Case cases[] = {
      {true, 1, false, ""},  {true, 7, false, ""},     {true, 4096, false, ""},
      {false, 7, false, ""}, {true, 7, true, kFailed}, {false, 7, true, kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.prehashed ? "pre-hashed, pieces of " : "legacy, pieces of ") +
                 std::to_string(c.piece) + (c.tampered ? ", tampered" : ""));
    std::string received = data;
    if (c.tampered) flip_byte(received, 5000);
    UpdateDigest digest;
    for (std::size_t at = 0; at < received.size(); at += c.piece)
      digest.add(std::string_view(received).substr(at, c.piece));
    int whole_reads = 0;
    const SignedContent content{.size = received.size(),
                                .digest = digest.finish(),
                                .whole = [&]() -> Result<std::string_view> {
                                  ++whole_reads;
                                  return std::string_view(received);
                                }};
    const Status status =
        verify_update_signature(content, key, encode(signer.signature_file(data, c.prehashed)));
    EXPECT_EQ(status.ok() ? "" : status.error(), c.error);
    EXPECT_EQ(whole_reads, c.prehashed ? 0 : 1);
  }
  UpdateDigest digest;
  digest.add(data);
  const SignedContent unreadable{
      .size = data.size(), .digest = digest.finish(), .whole = [] {
        return Result<std::string_view>(Error{"Cannot allocate memory (os error 12)"});
      }};
  EXPECT_EQ(
      verify_update_signature(unreadable, key, encode(signer.signature_file(data, false))).error(),
      "Cannot allocate memory (os error 12)");
}

TEST(UpdateSignature, BadBase64OrTextNamesTheOffendingInput) {
  const std::string data = fixture("update.bin");
  const std::string key = encode(fixture("test.pub"));
  const std::string signature = encode(fixture("update.bin.prehashed.sig"));
  auto not_text = [](const std::string& base64) {
    return "The signature " + base64 +
           " could not be decoded, please check if it is a valid base64 string. The signature "
           "must be the complete contents of the .sig file made by the bundling tool, as a "
           "string.";
  };
  const std::string bad_key =
      encode("untrusted comment: \xff\n" + lines_of(fixture("test.pub"))[1]);
  const std::string bad_signature = encode("\xc3(\n" + fixture("update.bin.prehashed.sig"));

  struct Case {
    const char* name;
    std::string key, signature, error;
  };
  const Case cases[] = {
      {"the shipped placeholder key", "REPLACE_WITH_MINISIGN_PUBLIC_KEY", signature,
       "Invalid symbol 95, offset 7."},
      {"the key is checked before the signature", "REPLACE_WITH_MINISIGN_PUBLIC_KEY", "-",
       "Invalid symbol 95, offset 7."},
      {"signature with a line end after its base64", key, signature + "\n",
       "Invalid symbol 10, offset " + std::to_string(signature.size()) + "."},
      {"key without padding", key.substr(0, key.size() - 1), signature,
       "Invalid input length: " + std::to_string(key.size() - 1)},
      {"key that is not UTF-8", bad_key, signature, not_text(bad_key)},
      {"signature that is not UTF-8", key, bad_signature, not_text(bad_signature)},
  };
  for (const Case& c : cases) {
    Status status = verify_update_signature(data, c.key, c.signature);
    EXPECT_EQ(status.ok() ? "" : status.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace kestrelbox
