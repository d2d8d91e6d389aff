#pragma once
#include <string>

#include "bridge/result.h"

namespace kestrelbox {

// The JSON array of a shared file's bytes, or "Failed to read file: {}".
Result<std::string> read_file_bytes_json(const std::string& path);

}  // namespace kestrelbox
