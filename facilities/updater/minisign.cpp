// Reads minisign public-key and signature files and checks update bytes against them.
#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "facilities/updater/signature.h"

namespace kestrelbox {
namespace {

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
constexpr const char* kOtherKey =
    "The signature was created with a different key than the one provided";
constexpr const char* kVerificationFailed = "The signature verification failed";
constexpr const char* kLegacyOverDigestSize =
    "The signature verification failed: a legacy signature over exactly 64 bytes is refused";

// A decoded key or signature line is laid out as algorithm, key id, then payload: 2 + 8 + 32 = 42
// bytes for a public key and 2 + 8 + 64 = 74 for a signature.
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPrehashSize = 64;  // BLAKE2b-512
static_assert(kPrehashSize <= crypto_generichash_BYTES_MAX);
// The header spells the digest size out on its own, so this stops the build if the two drift
// apart; the hash is set up for kPrehashSize bytes but finished into an UpdateDigestBytes.
static_assert(std::tuple_size_v<UpdateDigestBytes> == kPrehashSize);
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

using KeyId = std::array<unsigned char, kKeyIdSize>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// The trusted comment is held without its prefix, because the global signature covers only the
// text after it.
struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// Lines end with LF or CRLF; the last one may lack its end.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so the caller keeps it alive while using them. "a\r\nb\n" gives
  // "a" and "b": a final line feed adds no empty line, and empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N bytes and ignores what follows, so `from` must hold at least N. The readers
// below guarantee this by taking their input from decode_line, which has checked the length.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

// The key and the signature both arrive as base64 of a whole file, which must be text.
Result<std::string> decode_file_text(const std::string& base64) {
  Result<std::string> text = base64_decode(base64);
  if (!text) return text;
  if (utf8_lossy(*text) != *text)
    return Error{"The signature " + base64 +
                 " could not be decoded, please check if it is a valid base64 string. The "
                 "signature must be the complete contents of the .sig file made by the bundling "
                 "tool, as a string."};
  return text;
}

// A base64 line of exactly `size` bytes, or nothing.
Result<std::string> decode_line(std::string_view line, std::size_t size) {
  Result<std::string> bytes = base64_decode(line);
  // A line that is not base64 and one of the wrong length end in the same error. Past this point
  // the fixed offsets used by the readers are in range.
  if (!bytes || bytes->size() != size) return Error{kInvalidEncoding};
  return bytes;
}

Result<PublicKey> read_public_key(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  // The first line is a comment and is not examined; lines after the second are ignored.
  if (lines.size() < 2) return Error{kInvalidEncoding};
  Result<std::string> bytes =
      decode_line(lines[1], kAlgorithmSize + kKeyIdSize + crypto_sign_PUBLICKEYBYTES);
  if (!bytes) return Error{bytes.error()};
  std::string_view view = *bytes;
  // Either spelling is accepted and then dropped: the signature's own algorithm bytes, not the
  // key's, choose between pre-hashed and legacy verification.
  if (view[0] != 'E' || (view[1] != 'd' && view[1] != 'D')) return Error{kUnsupportedAlgorithm};
  PublicKey key;
  copy_bytes(key.key_id, view.substr(kAlgorithmSize));
  copy_bytes(key.key, view.substr(kAlgorithmSize + kKeyIdSize));
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  // Four lines are needed: a comment that is skipped, the signature, the trusted comment and the
  // global signature.
  if (lines.size() < 4) return Error{kInvalidEncoding};
  Result<std::string> bytes =
      decode_line(lines[1], kAlgorithmSize + kKeyIdSize + crypto_sign_BYTES);
  if (!bytes) return Error{bytes.error()};
  if (!lines[2].starts_with(kTrustedCommentPrefix)) return Error{kInvalidEncoding};
  Result<std::string> global = decode_line(lines[3], crypto_sign_BYTES);
  if (!global) return Error{global.error()};

  std::string_view view = *bytes;
  Signature signature;
  // Only the case of the second letter separates the modes: "ED" signs the BLAKE2b digest, "Ed"
  // the file's bytes.
  if (view.substr(0, kAlgorithmSize) == "ED") {
    signature.prehashed = true;
  } else if (view.substr(0, kAlgorithmSize) != "Ed") {
    return Error{kUnsupportedAlgorithm};
  }
  copy_bytes(signature.key_id, view.substr(kAlgorithmSize));
  copy_bytes(signature.signature, view.substr(kAlgorithmSize + kKeyIdSize));
  // The prefix check above keeps this offset within the line.
  signature.trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
  copy_bytes(signature.global_signature, *global);
  return signature;
}

bool signature_matches(const unsigned char* signature, const unsigned char* message,
                       std::size_t size, const PublicKey& key) {
  return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

// An error means the content could not be obtained; false means it was obtained and does not
// match. The pre-hashed path works from the digest alone and never calls `whole`.
Result<bool> data_signature_matches(const SignedContent& content, const Signature& signature,
                                    const PublicKey& key) {
  if (signature.prehashed) {
    return signature_matches(signature.signature.data(), content.digest.data(),
                             content.digest.size(), key);
  }
  Result<std::string_view> whole = content.whole();
  if (!whole) return Error{whole.error()};
  return signature_matches(signature.signature.data(),
                           reinterpret_cast<const unsigned char*>(whole->data()), whole->size(),
                           key);
}

// The global signature binds the trusted comment to the signature it travels with.
bool global_signature_matches(const Signature& signature, const PublicKey& key) {
  // The signed message is the 64 raw signature bytes followed directly by the comment, so a
  // 20-byte comment gives 84 bytes. The key id is not part of it.
  std::string message(signature.signature.begin(), signature.signature.end());
  message += signature.trusted_comment;
  return signature_matches(signature.global_signature.data(),
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           key);
}

}  // namespace

UpdateDigest::UpdateDigest() {
  // Idempotent and thread-safe; verification refuses everything if it failed.
  [[maybe_unused]] const int started = sodium_init();
  // No key is used. The output length is itself an input to BLAKE2b, so it must be the same here
  // and in finish() or the digest would differ.
  crypto_generichash_init(&state_, nullptr, 0, kPrehashSize);
}

// How the file is cut into pieces does not matter: adding "ab" then "c" gives the digest of "abc".
// Order does matter.
void UpdateDigest::add(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

// Ends the computation: call it once, after the last add(), and add nothing afterwards.
UpdateDigestBytes UpdateDigest::finish() {
  UpdateDigestBytes digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

// Parses the key before the signature, so when both are malformed the key's error is the one
// returned. Nothing is compared until both have parsed.
Status verify_update_signature(const SignedContent& content, const std::string& public_key,
                               const std::string& signature) {
  // Idempotent and thread-safe; a negative result means no primitive can be trusted.
  if (sodium_init() < 0) return Error{kVerificationFailed};

  Result<std::string> key_text = decode_file_text(public_key);
  if (!key_text) return Error{key_text.error()};
  Result<PublicKey> key = read_public_key(*key_text);
  if (!key) return Error{key.error()};

  Result<std::string> signature_text = decode_file_text(signature);
  if (!signature_text) return Error{signature_text.error()};
  Result<Signature> parsed = read_signature(*signature_text);
  if (!parsed) return Error{parsed.error()};

  // The key id is only a label and proves nothing; comparing it first gives a wrong key its own
  // message instead of a general verification failure.
  if (parsed->key_id != key->key_id) return Error{kOtherKey};
  // The global signature does not cover the algorithm bytes, so a pre-hashed signature relabelled
  // as legacy verifies the file's 64-byte digest as if it were the file. No real update is that
  // small, and a pre-hashed signature covers any file.
  if (!parsed->prehashed && content.size == kPrehashSize) return Error{kLegacyOverDigestSize};
  Result<bool> matches = data_signature_matches(content, *parsed, *key);
  if (!matches) return Error{matches.error()};
  // Both signatures must hold. The global one is checked only after the data matches, and either
  // failure gives the same text.
  if (!*matches || !global_signature_matches(*parsed, *key)) return Error{kVerificationFailed};
  return {};
}

// Hashes the data even for a legacy signature, since the mode is known only after parsing. `whole`
// hands back the caller's view without copying, so `data` must stay valid until this returns.
Status verify_update_signature(std::string_view data, const std::string& public_key,
                               const std::string& signature) {
  UpdateDigest digest;
  digest.add(data);
  return verify_update_signature({.size = data.size(),
                                  .digest = digest.finish(),
                                  .whole = [data]() -> Result<std::string_view> { return data; }},
                                 public_key, signature);
}

}  // namespace kestrelbox
