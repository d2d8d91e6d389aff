#pragma once
// Large byte lists answered over the custom scheme do not travel in the response body, which
// the engine streams in small pieces: the response carries a token, and the page's transport
// script takes the bytes over the web process's own line to the shell, as one block of shared
// memory. They wait here until then, for the origin that made the call only.
//
// Nothing that waits is dropped to make room for more: a document may leave at most
// `max_waiting_bytes` untaken, and a call beyond that is refused. What waits belongs to the
// document shown when the call came: it goes when that document goes (`next_document`), and
// when it has waited `lifetime` without being taken.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrelbox {

// Byte lists from this size on are handed off; smaller ones are cheaper as the response body.
inline constexpr std::size_t kHandoffMinBytes = 64 * 1024;

struct HandoffLimits {
  // Far above what a page reads at once (shares are read one by one or a few in parallel), far
  // below what would strain the desktop.
  std::size_t max_waiting_bytes = std::size_t{512} << 20;
  // A page takes its bytes as soon as the answer arrives; this only catches pages that never do.
  std::chrono::steady_clock::duration lifetime = std::chrono::seconds(30);
};

class ByteHandoffs {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ByteHandoffs(HandoffLimits limits = {}, Clock now = std::chrono::steady_clock::now);

  // The document shown now: calls note it when they arrive and hand it to put().
  std::uint64_t current_document() const;
  // The shown document went away (another committed, a reload, a crash): everything waiting
  // goes, and bytes still to come for the old one are not kept.
  void next_document();

  // Keeps the bytes for the origin of `caller_url` and returns the token that takes them; an
  // error text when the document already leaves too much untaken. Bytes for a document that
  // has gone are not kept: the token then takes nothing.
  Result<std::string> put(std::uint64_t document, const std::string& caller_url, std::string bytes);
  // The bytes, once, when the caller has the origin they were kept for; nothing otherwise.
  std::optional<std::string> take(const std::string& token, const std::string& caller_url);
  // Lets go of what has waited longer than the lifetime.
  void release_expired();

  std::size_t waiting_bytes() const;
  std::chrono::steady_clock::duration lifetime() const { return limits_.lifetime; }

 private:
  struct Waiting {
    std::string token;
    std::string origin;
    std::string bytes;
    std::chrono::steady_clock::time_point since;
  };
  void release_expired_locked();

  const HandoffLimits limits_;
  const Clock now_;
  mutable std::mutex lock_;
  std::uint64_t document_ = 1;
  std::vector<Waiting> waiting_;
};

}  // namespace kestrelbox
