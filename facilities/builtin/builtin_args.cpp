/*
 * Turns the JSON body of a page's call into typed C++ values, or into a fault text that names the
 * command and the key. The readers build on each other: optional_arg looks the key up,
 * required_arg turns absence into a fault, required_array adds the array check, and the public
 * readers convert what is left. The first fault ends the reading, so no partial value is returned.
 */
#include "facilities/builtin/builtin_args.h"

namespace kestrelbox {
namespace {

// A number where a text was expected gives "invalid type: number, expected a string".
std::string type_fault(const nlohmann::json& value, const char* expected) {
  return std::string("invalid type: ") + value.type_name() + ", expected " + expected;
}

// Every argument reader: the value under `key`, or the missing-key fault.
Result<nlohmann::json> required_arg(const Body& body, const std::string& cmd,
                                    const std::string& key) {
  // Three outcomes arrive here: an error, a success without a value, and a success with one. The
  // outer test catches the first, the inner test the second.
  Result<std::optional<nlohmann::json>> value = optional_arg(body, cmd, key);
  if (!value) return Error{value.error()};
  if (!*value) {
    return Error{invalid_args(cmd, key, "command " + cmd + " missing required key " + key)};
  }
  return std::move(**value);
}

// An array under `key`, or the missing-key or type fault.
Result<nlohmann::json> required_array(const Body& body, const std::string& cmd,
                                      const std::string& key) {
  Result<nlohmann::json> list = required_arg(body, cmd, key);
  // A null under the key does not get this far; it was already reported as a missing key.
  if (list && !list->is_array()) {
    return Error{invalid_args(cmd, key, type_fault(*list, "a sequence"))};
  }
  return list;
}

}  // namespace

std::string invalid_args(const std::string& cmd, const std::string& key, const std::string& fault) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + fault;
}

Result<std::optional<nlohmann::json>> optional_arg(const Body& body, const std::string& cmd,
                                                   const std::string& key) {
  // A bytes payload has no keys, so even an optional argument fails here instead of passing for
  // absent.
  if (std::holds_alternative<Bytes>(body)) {
    return Error{invalid_args(cmd, key,
                              "command " + cmd + " expected a value for key " + key +
                                  " but the IPC call used a bytes payload")};
  }
  const nlohmann::json& json = std::get<nlohmann::json>(body);
  // A body that is JSON but not an object counts as lacking the key, so a required reader reports
  // it as missing.
  if (!json.is_object()) return std::optional<nlohmann::json>();
  auto member = json.find(key);
  if (member == json.end() || member->is_null()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(*member);
}

Result<std::vector<std::string>> arg_text_list(const Body& body, const std::string& cmd,
                                               const std::string& key) {
  Result<nlohmann::json> value = required_array(body, cmd, key);
  if (!value) return Error{value.error()};
  const nlohmann::json& list = *value;
  std::vector<std::string> texts;
  // An empty array gives an empty list; one item of another type fails the whole argument.
  for (const nlohmann::json& item : list) {
    if (!item.is_string()) return Error{invalid_args(cmd, key, type_fault(item, "a string"))};
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

Result<std::vector<std::uint8_t>> arg_bytes(const Body& body, const std::string& cmd,
                                            const std::string& key) {
  Result<nlohmann::json> value = required_array(body, cmd, key);
  if (!value) return Error{value.error()};
  const nlohmann::json& list = *value;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(list.size());
  for (const nlohmann::json& item : list) {
    // The integer test comes first, so 1.0 is refused although its value would fit. An unsigned
    // number too large for 64 signed bits turns negative in the conversion and fails the lower
    // bound. Past this check the cast to a byte loses nothing.
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
        item.get<std::int64_t>() > 255) {
      return Error{invalid_args(cmd, key, "invalid value: " + json_text(item) + ", expected u8")};
    }
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
  }
  return bytes;
}

Result<double> arg_number(const Body& body, const std::string& cmd, const std::string& key) {
  Result<nlohmann::json> value = required_arg(body, cmd, key);
  if (!value) return Error{value.error()};
  // Integers and fractions both pass; integers beyond 2^53 may be rounded in the double.
  if (!value->is_number()) return Error{invalid_args(cmd, key, type_fault(*value, "a number"))};
  return value->get<double>();
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrelbox
