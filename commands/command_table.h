#pragma once
// The shell's seven own page commands.
#include <functional>
#include <string>

#include "base/result.h"
#include "bridge/dispatch.h"
#include "facilities/autostart/autostart.h"

namespace kestrelbox {

struct CommandEnv {
  // Sets the title of the window "main"; succeeds without effect when there is none.
  std::function<Status(const std::string& title)> set_main_title;
  AutostartSettings autostart;
  // Hands a task to the worker pool (the notification sender runs there).
  std::function<void(std::function<void()>)> spawn;
};

OwnCommandTable make_command_table(CommandEnv env);

// "Kestrelbox" for 0, "Kestrelbox (N)" otherwise.
std::string unread_title(const std::string& product_name, std::uint32_t count);

}  // namespace kestrelbox
