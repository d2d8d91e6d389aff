#pragma once
// Argument reading for the built-in facilities' commands. Faults read
// "invalid args `{key}` for command `{cmd}`: {fault}", like the own commands'.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "bridge/invoke.h"

namespace kestrelbox {

std::string invalid_args(const std::string& cmd, const std::string& key, const std::string& fault);

// The value under `key`; nullopt when the body is an object without it (or holding null).
Result<std::optional<nlohmann::json>> optional_arg(const Body& body, const std::string& cmd,
                                                   const std::string& key);
Result<std::vector<std::string>> arg_text_list(const Body& body, const std::string& cmd,
                                               const std::string& key);
// An array of numbers 0 to 255, the way pages send bytes.
Result<std::vector<std::uint8_t>> arg_bytes(const Body& body, const std::string& cmd,
                                            const std::string& key);
Result<double> arg_number(const Body& body, const std::string& cmd, const std::string& key);

// JSON text of a value; invalid UTF-8 in texts becomes U+FFFD instead of throwing.
std::string json_text(const nlohmann::json& value);

}  // namespace kestrelbox
