#pragma once
// Running the system programs that install a package: by their full path (never looked up on
// PATH), never through a shell.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "facilities/updater/install_secret.h"
#include "facilities/updater/quit_watch.h"

namespace kestrelbox {

// `{dir}/{name}` when it is an executable file; nothing otherwise.
std::optional<std::string> system_program(const std::string& dir, const std::string& name);

struct ProgramOutput {
  bool exited_zero = false;
  std::string standard_output;
};

// Runs with this process's own standard streams and waits; true when it exited with status 0.
Result<bool> run_with_own_streams(const std::vector<std::string>& argv);

// Runs with standard output and error captured (standard input from /dev/null) and waits.
Result<ProgramOutput> run_capturing_output(const std::vector<std::string>& argv);

// Runs a password dialog (standard input from /dev/null, standard error discarded) and reads its
// standard output from the pipe into `output` with read_secret; waits. True when it exited with
// status 0 and its whole output was read; `output` is wiped otherwise. The dialog leads a process
// group of its own, which `quit` ends when the program quits.
Result<bool> run_password_dialog(const std::vector<std::string>& argv, SecretBuffer& output,
                                 QuitWatch* quit = nullptr);

// `argv[0]` is the program's full path in every one of these.

// Runs with `input` written to its standard input, which is then closed; its output and error go
// to /dev/null so it can never block on a full pipe. Waits; true when it exited with status 0.
Result<bool> run_with_input(const std::vector<std::string>& argv, std::string_view input);

}  // namespace kestrelbox
