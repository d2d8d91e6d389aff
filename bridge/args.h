#pragma once
// Argument decoding for own commands, with the fixed failure texts.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "bridge/invoke.h"

namespace kestrelbox {

// Each returns the whole failure text "invalid args `{key}` for command `{cmd}`: {fault}".
Result<std::string> arg_string(const Body& body, const std::string& cmd, const std::string& key);
Result<std::optional<std::string>> arg_optional_string(const Body& body, const std::string& cmd,
                                                       const std::string& key);
Result<std::uint32_t> arg_u32(const Body& body, const std::string& cmd, const std::string& key);
Result<bool> arg_bool(const Body& body, const std::string& cmd, const std::string& key);
Result<nlohmann::json> arg_object(const Body& body, const std::string& cmd, const std::string& key);
Result<std::vector<std::string>> arg_string_list(const Body& body, const std::string& cmd,
                                                 const std::string& key);

}  // namespace kestrelbox
