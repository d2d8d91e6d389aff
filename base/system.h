#pragma once
// Facts of the running process and the texts of system errors.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrelbox {

// The absolute path of the running executable as raw bytes; empty when it cannot be read.
std::string executable_path();

// $HOME when set and not empty, else the password database's entry for this user.
std::optional<std::string> home_directory();

// The process's working directory.
std::string current_directory();

// "{description} (os error {number})".
std::string os_error_text(int error_number);

// Writes all of `bytes` to `fd`, again after an interruption; fails with the system's text.
Status write_all(int fd, std::string_view bytes);

// As write_all, with SIGPIPE held back in this thread: a child that has already closed its input
// gives EPIPE here instead of ending the whole program. 0, or the errno.
int write_all_without_sigpipe(int fd, std::string_view bytes);

// Where a file the program ships (`name`, a path below the program's own files) may lie, in the
// order to try: beside the executable in a build tree, under lib/kestrelbox-desktop/ once
// installed.
std::vector<std::string> shipped_file_places(const std::string& name);

}  // namespace kestrelbox
