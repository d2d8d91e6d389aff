#include "bridge/byte_handoff.h"

#include <malloc.h>

#include <algorithm>

#include "bridge/invoke_key.h"
#include "bridge/origin.h"

namespace kestrelbox {
namespace {

std::size_t total_bytes(const auto& waiting) {
  std::size_t total = 0;
  for (const auto& entry : waiting) total += entry.bytes.size();
  return total;
}

// Large blocks are returned to the system as they are freed; this hands back the rest, so the
// process shrinks as soon as a page's untaken bytes go.
void give_memory_back() {
  malloc_trim(0);
}

}  // namespace

ByteHandoffs::ByteHandoffs(HandoffLimits limits, Clock now)
    : limits_(limits), now_(std::move(now)) {}

std::uint64_t ByteHandoffs::current_document() const {
  std::lock_guard<std::mutex> guard(lock_);
  return document_;
}

void ByteHandoffs::next_document() {
  std::vector<Waiting> released;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++document_;
    released.swap(waiting_);
  }
  if (released.empty()) return;
  released.clear();
  give_memory_back();
}

Result<std::string> ByteHandoffs::put(std::uint64_t document, const std::string& caller_url,
                                      std::string bytes) {
  // As unguessable as the invoke key: a token is all it takes to read the bytes.
  std::string token = make_invoke_key();
  std::lock_guard<std::mutex> guard(lock_);
  if (document != document_) return token;  // its page has gone: nobody will take them
  release_expired_locked();
  const std::size_t waiting = total_bytes(waiting_);
  if (bytes.size() > limits_.max_waiting_bytes - std::min(waiting, limits_.max_waiting_bytes)) {
    return Error{"the page has not taken the bytes of its earlier answers (" +
                 std::to_string(waiting >> 20) + " MiB wait, at most " +
                 std::to_string(limits_.max_waiting_bytes >> 20) + " MiB may)"};
  }
  waiting_.push_back({token, url_origin(caller_url), std::move(bytes), now_()});
  return token;
}

std::optional<std::string> ByteHandoffs::take(const std::string& token,
                                              const std::string& caller_url) {
  const std::string origin = url_origin(caller_url);
  std::lock_guard<std::mutex> guard(lock_);
  release_expired_locked();
  auto found = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& waiting) {
    return invoke_key_matches(waiting.token, token);
  });
  // An opaque origin ("null") is no origin: it has none to match.
  if (found == waiting_.end() || origin.empty() || found->origin != origin) return std::nullopt;
  std::string bytes = std::move(found->bytes);
  waiting_.erase(found);
  return bytes;
}

void ByteHandoffs::release_expired() {
  std::lock_guard<std::mutex> guard(lock_);
  release_expired_locked();
}

void ByteHandoffs::release_expired_locked() {
  const auto oldest_kept = now_() - limits_.lifetime;
  const auto expired = std::remove_if(waiting_.begin(), waiting_.end(), [&](const Waiting& entry) {
    return entry.since <= oldest_kept;
  });
  if (expired == waiting_.end()) return;
  waiting_.erase(expired, waiting_.end());
  give_memory_back();
}

std::size_t ByteHandoffs::waiting_bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return total_bytes(waiting_);
}

}  // namespace kestrelbox
