#pragma once
// Proves that downloaded update bytes are the ones the publisher signed with minisign.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrelbox {

// Standard alphabet, padding required. Failure texts: "Invalid symbol {byte}, offset {n}.",
// "Invalid last symbol {byte}, offset {n}.", "Invalid input length: {n}", "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

using UpdateDigestBytes = std::array<unsigned char, 64>;

// BLAKE2b-512 of a file given piece by piece as it arrives: what a pre-hashed signature signs.
class UpdateDigest {
 public:
  UpdateDigest();
  void add(std::string_view bytes);
  UpdateDigestBytes finish();

 private:
  crypto_generichash_state state_;
};

// The signed file as verification needs it: its size and digest, and all of its bytes at once,
// which only a legacy signature (over the bytes themselves) asks for.
struct SignedContent {
  std::uint64_t size = 0;
  UpdateDigestBytes digest{};
  std::function<Result<std::string_view>()> whole;
};

// `public_key` and `signature` are base64 of the whole text of a minisign public-key file and of
// a minisign signature file. Both the pre-hashed ("ED") and the legacy ("Ed") mode verify, and so
// must the global signature over the signature and the trusted comment. A legacy signature over
// data of exactly 64 bytes is refused: it cannot be told from a relabelled pre-hashed signature
// of another file, whose BLAKE2b-512 digest those bytes would be.
Status verify_update_signature(const SignedContent& content, const std::string& public_key,
                               const std::string& signature);

// The same for bytes in memory.
Status verify_update_signature(std::string_view data, const std::string& public_key,
                               const std::string& signature);

}  // namespace kestrelbox
