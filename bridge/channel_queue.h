#pragma once
// Where large post-message answers wait until the page fetches them.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "bridge/invoke.h"

namespace kestrelbox {

class ChannelQueue {
 public:
  // Queues a body (JSON text or raw bytes) and returns its datum id.
  std::uint32_t push(Answer body);
  // Removes and returns the datum, or nothing when there is none.
  std::optional<Answer> take(std::uint32_t id);

 private:
  std::atomic<std::uint32_t> next_id_{0};
  std::mutex lock_;
  std::map<std::uint32_t, Answer> data_;
};

// The channel-fetch command: reads the channel-id header and answers the datum once.
Answer channel_fetch(ChannelQueue& queue, const InvokeRequest& request);

}  // namespace kestrelbox
