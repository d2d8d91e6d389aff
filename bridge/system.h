#pragma once
// Facts of the running process and the texts of system errors.
#include <string>

namespace kestrelbox {

// The absolute path of the running executable as raw bytes; empty when it cannot be read.
std::string executable_path();

// The process's working directory.
std::string current_directory();

// "{description} (os error {number})".
std::string os_error_text(int error_number);

}  // namespace kestrelbox
