#pragma once
// What both transports of the bridge share for the life of the process: the invoke key, the
// answers queued for the channel, the large answers waiting to be taken, the routing of calls
// and the scripts every page gets.
#include <string>
#include <vector>

#include "bridge/byte_handoff.h"
#include "bridge/channel_queue.h"
#include "bridge/dispatch.h"

namespace kestrelbox {

struct BridgeState {
  std::string invoke_key;
  ChannelQueue channel_queue;
  ByteHandoffs byte_handoffs;  // large byte lists of custom-scheme answers, until taken
  OwnCommandTable own_commands;
  DispatchContext dispatch;
  std::vector<std::string> page_scripts;
};

}  // namespace kestrelbox
