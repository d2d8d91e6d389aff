#include "bridge/byte_handoff.h"

#include <algorithm>

#include "bridge/invoke_key.h"
#include "bridge/origin.h"

namespace kestrelbox {

std::string ByteHandoffs::put(const std::string& caller_url, std::string bytes) {
  // As unguessable as the invoke key: a token is all it takes to read the bytes.
  std::string token = make_invoke_key();
  std::lock_guard<std::mutex> guard(lock_);
  if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
  waiting_.push_back({token, url_origin(caller_url), std::move(bytes)});
  return token;
}

std::optional<std::string> ByteHandoffs::take(const std::string& token,
                                              const std::string& caller_url) {
  const std::string origin = url_origin(caller_url);
  std::lock_guard<std::mutex> guard(lock_);
  auto found = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& waiting) {
    return invoke_key_matches(waiting.token, token);
  });
  if (found == waiting_.end() || origin.empty() || origin == "null" || found->origin != origin)
    return std::nullopt;
  std::string bytes = std::move(found->bytes);
  waiting_.erase(found);
  return bytes;
}

}  // namespace kestrelbox
