#pragma once
// Handing a URL or a path to the desktop's default application, detached from this process.
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrelbox {

// What the WSL decision reads; plain values so the rule can be checked without the system.
struct KernelFacts {
  std::string osrelease;          // /proc/sys/kernel/osrelease, empty when unreadable
  std::string version;            // /proc/version, read only when osrelease is empty
  bool dockerenv_exists = false;  // /.dockerenv
  std::string cgroup;             // /proc/self/cgroup
};

// True for Windows Subsystem for Linux outside a container.
bool is_wsl(const KernelFacts& facts);
KernelFacts read_kernel_facts();
// Decided once per process.
bool running_under_wsl();

// The launchers to try, in order, each an argument vector whose first item is the program.
std::vector<std::vector<std::string>> launcher_list(const std::string& target, bool wsl,
                                                    const std::string& cwd);

// Starts `argv` (looked up on PATH) in a new session with null standard streams, in a grandchild
// that is never waited for. Fails only when the program cannot be started.
Status spawn_detached(const std::vector<std::string>& argv);

// Tries the launchers until one starts; the error of the last one otherwise.
Status open_with_default(const std::string& target);
// Starts `program` alone with `target` as its only argument.
Status open_with_program(const std::string& program, const std::string& target);

}  // namespace kestrelbox
