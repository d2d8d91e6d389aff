#pragma once
// Running the system programs that install a package, looked up on PATH, never through a shell.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/result.h"

namespace kestrelbox {

struct ProgramOutput {
  bool exited_zero = false;
  std::string standard_output;
};

// Runs with this process's own standard streams and waits; true when it exited with status 0.
Result<bool> run_with_own_streams(const std::vector<std::string>& argv);

// Runs with standard output and error captured (standard input from /dev/null) and waits.
Result<ProgramOutput> run_capturing_output(const std::vector<std::string>& argv);

// Runs with `input` written to its standard input, which is then closed; its output and error go
// to /dev/null so it can never block on a full pipe. Waits; true when it exited with status 0.
Result<bool> run_with_input(const std::vector<std::string>& argv, std::string_view input);

}  // namespace kestrelbox
