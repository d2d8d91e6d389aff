#pragma once
#include <string>

#include "base/result.h"

namespace kestrelbox {

// A shared file's bytes, or "Failed to read file: {}".
Result<std::string> read_shared_file(const std::string& path);

// The same bytes as the JSON text of an array of numbers: how they once travelled, kept as
// the baseline the benchmarks compare with.
Result<std::string> read_file_bytes_json(const std::string& path);

}  // namespace kestrelbox
