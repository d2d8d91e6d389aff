#pragma once
// Facts of the running process and the texts of system errors.
#include <optional>
#include <string>

namespace kestrelbox {

// The absolute path of the running executable as raw bytes; empty when it cannot be read.
std::string executable_path();

// $HOME when set and not empty, else the password database's entry for this user.
std::optional<std::string> home_directory();

// The process's working directory.
std::string current_directory();

// "{description} (os error {number})".
std::string os_error_text(int error_number);

}  // namespace kestrelbox
