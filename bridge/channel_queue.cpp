#include "bridge/channel_queue.h"

#include <utility>

#include "base/text.h"
#include "bridge/ipc_request.h"

namespace kestrelbox {

std::uint32_t ChannelQueue::push(Answer body) {
  std::uint32_t id = next_id_.fetch_add(1);
  std::lock_guard<std::mutex> guard(lock_);
  data_[id] = std::move(body);
  return id;
}

std::optional<Answer> ChannelQueue::take(std::uint32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  // Extracting unlinks the entry under the lock, so a second fetch of the same id finds nothing.
  auto node = data_.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

Answer channel_fetch(ChannelQueue& queue, const InvokeRequest& request) {
  static const std::string kChannelIdName = ascii_lower(kChannelIdHeader);
  auto header = request.headers.find(kChannelIdName);
  std::optional<std::uint32_t> id;
  if (header != request.headers.end()) id = parse_u32_header(header->second);
  if (!id) return Answer::failure("missing channel id header");
  std::optional<Answer> datum = queue.take(*id);
  if (!datum) return Answer::failure("data not found");
  return std::move(*datum);
}

}  // namespace kestrelbox
