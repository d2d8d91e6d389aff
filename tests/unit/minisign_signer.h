#pragma once
// Minisign keys and signature files made in the tests, as the minisign tool makes them.
#include <sodium.h>

#include <string>
#include <string_view>

namespace kestrelbox {

// Encoded by libsodium, so that the decoder under test is checked against another implementation.
inline std::string encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

inline std::string blake2b(std::string_view data) {
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return digest;
}

// A key of its own and minisign files for it, made here as the minisign tool makes them.
class MinisignSigner {
 public:
  MinisignSigner() {
    if (sodium_init() >= 0) crypto_sign_keypair(public_key_, secret_key_);
  }

  std::string public_key_file() const {
    return "untrusted comment: minisign public key\n" +
           encode("Ed" + key_id_ +
                  std::string(reinterpret_cast<const char*>(public_key_), sizeof public_key_)) +
           "\n";
  }

  std::string signature_file(std::string_view data, bool prehashed) const {
    const std::string message = prehashed ? blake2b(data) : std::string(data);
    const std::string signature = sign(message);
    const std::string comment = "timestamp:1765881600\tfile:update";
    return "untrusted comment: signature\n" +
           encode((prehashed ? "ED" : "Ed") + key_id_ + signature) +
           "\ntrusted comment: " + comment + "\n" + encode(sign(signature + comment)) + "\n";
  }

 private:
  std::string sign(const std::string& message) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_);
    return signature;
  }

  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
  std::string key_id_ = "kbunit01";
};

}  // namespace kestrelbox
