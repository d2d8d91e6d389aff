#pragma once
#include <string>

namespace kestrelbox {

// The absolute path of the running executable as raw bytes; empty when it cannot be read.
std::string executable_path();

}  // namespace kestrelbox
