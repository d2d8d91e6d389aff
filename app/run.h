#pragma once
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrelbox {

struct Application;

// The whole start-up sequence; returns only if the event loop cannot be started.
void run();

// The one-time hook run on the GUI thread once the window "main" exists.
Status setup_step(Application& app);

// The process's arguments, program name first, as raw bytes.
std::vector<std::string> process_arguments();

// Standard error + exit status 101.
[[noreturn]] void fatal(const std::string& message);

}  // namespace kestrelbox
