#pragma once
// Large byte lists answered over the custom scheme do not travel in the response body, which
// the engine streams in small pieces: the response carries a token, and the page's transport
// script takes the bytes over the web process's own line to the shell, as one block of shared
// memory. They wait here until then, for the origin that made the call only.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace kestrelbox {

// Byte lists from this size on are handed off; smaller ones are cheaper as the response body.
inline constexpr std::size_t kHandoffMinBytes = 64 * 1024;

class ByteHandoffs {
 public:
  // Keeps the bytes for the origin of `caller_url` and returns the token that takes them. Only
  // the latest few wait: a page that never takes its bytes cannot pile them up.
  std::string put(const std::string& caller_url, std::string bytes);
  // The bytes, once, when the caller has the origin they were kept for; nothing otherwise.
  std::optional<std::string> take(const std::string& token, const std::string& caller_url);

  static constexpr std::size_t kMaxWaiting = 4;

 private:
  struct Waiting {
    std::string token;
    std::string origin;
    std::string bytes;
  };
  std::mutex lock_;
  std::deque<Waiting> waiting_;  // oldest first
};

}  // namespace kestrelbox
