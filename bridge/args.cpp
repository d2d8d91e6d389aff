/*
 * Reads typed arguments out of a bridge call's body. Each reader finds its key through lookup,
 * checks the JSON type strictly without converting, and returns either a copy of the value or an
 * error text. The texts are built in layers: describe names the received value, invalid_type adds
 * what was expected, and failure puts the key and command in front.
 */
#include "bridge/args.h"

#include <limits>

namespace kestrelbox {
namespace {

// These follow the word "expected" in the messages, so each has to read as a noun phrase.
constexpr const char* kExpectU32 = "a 32-bit unsigned integer";
constexpr const char* kExpectString = "a string";
constexpr const char* kExpectBool = "a boolean";
constexpr const char* kExpectObject = "a map";
constexpr const char* kExpectSequence = "a sequence";

// For the key "path" of a command "open" this gives "invalid args `path` for command `open`: " and
// then the fault.
std::string failure(const std::string& cmd, const std::string& key, const std::string& fault) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + fault;
}

// How a received value is named in type messages, e.g. "string \"abc\"" or "integer `-1`".
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // The replace handler puts a substitute character where the string is not valid UTF-8; the
      // default handler would throw while the error message is being built.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const nlohmann::json& value, const char* expected) {
  return "invalid type: " + describe(value) + ", expected " + expected;
}

// The value under `key`, or the fault text when there is none to read.
Result<const nlohmann::json*> lookup(const Body& body, const std::string& cmd,
                                     const std::string& key) {
  // A bytes payload has no keys, so it gets a message of its own instead of "missing required
  // key".
  if (std::holds_alternative<Bytes>(body)) {
    return Error{failure(cmd, key,
                         "command " + cmd + " expected a value for key " + key +
                             " but the IPC call used a bytes payload")};
  }
  const nlohmann::json& json = std::get<nlohmann::json>(body);
  // The returned pointer refers into the body and is valid only as long as the body is unchanged.
  // A key holding null counts as found, so the required readers report it as a wrong type. A body
  // that is not an object is reported as a missing key.
  if (json.is_object()) {
    auto it = json.find(key);
    if (it != json.end()) return &*it;
  }
  return Error{failure(cmd, key, "command " + cmd + " missing required key " + key)};
}

}  // namespace

Result<std::string> arg_string(const Body& body, const std::string& cmd, const std::string& key) {
  Result<const nlohmann::json*> value = lookup(body, cmd, key);
  if (!value) return Error{value.error()};
  if (!(*value)->is_string()) return Error{failure(cmd, key, invalid_type(**value, kExpectString))};
  return (*value)->get<std::string>();
}

// Absence is not a fault here: a body that is no object, a missing key and a null all give an
// empty optional. A value of another type is still an error.
Result<std::optional<std::string>> arg_optional_string(const Body& body, const std::string& cmd,
                                                       const std::string& key) {
  if (const auto* json = std::get_if<nlohmann::json>(&body)) {
    if (!json->is_object()) return std::optional<std::string>();
    auto it = json->find(key);
    if (it == json->end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return Error{failure(cmd, key, invalid_type(*it, kExpectString))};
    return std::optional<std::string>(it->get<std::string>());
  }
  // Only a bytes payload gets this far, and lookup always fails for one, so reading error()
  // without a check is valid.
  Result<const nlohmann::json*> value = lookup(body, cmd, key);  // the bytes-payload fault
  return Error{value.error()};
}

Result<std::uint32_t> arg_u32(const Body& body, const std::string& cmd, const std::string& key) {
  Result<const nlohmann::json*> value = lookup(body, cmd, key);
  if (!value) return Error{value.error()};
  const nlohmann::json& json = **value;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The unsigned test comes first because is_number_integer() is also true for unsigned values.
  // The parser stores non-negative integers as unsigned; the signed branch takes negative numbers
  // and values built from signed integers.
  if (json.is_number_unsigned()) {
    if (json.get<std::uint64_t>() <= kMax)
      return static_cast<std::uint32_t>(json.get<std::uint64_t>());
  } else if (json.is_number_integer()) {
    std::int64_t number = json.get<std::int64_t>();
    if (number >= 0 && static_cast<std::uint64_t>(number) <= kMax) {
      return static_cast<std::uint32_t>(number);
    }
  } else {
    // Floating-point numbers end up here too, so 1.0 is refused as a wrong type although its value
    // is whole.
    return Error{failure(cmd, key, invalid_type(json, kExpectU32))};
  }
  // Reached by integers out of range: 4294967296 is one above the maximum and -1 is below zero.
  // Both are named as an invalid value, not an invalid type.
  return Error{
      failure(cmd, key, "invalid value: integer `" + json.dump() + "`, expected " + kExpectU32)};
}

Result<bool> arg_bool(const Body& body, const std::string& cmd, const std::string& key) {
  Result<const nlohmann::json*> value = lookup(body, cmd, key);
  if (!value) return Error{value.error()};
  if (!(*value)->is_boolean()) return Error{failure(cmd, key, invalid_type(**value, kExpectBool))};
  return (*value)->get<bool>();
}

// Returns a copy of the whole object, so the result does not depend on the body's lifetime.
Result<nlohmann::json> arg_object(const Body& body, const std::string& cmd,
                                  const std::string& key) {
  Result<const nlohmann::json*> value = lookup(body, cmd, key);
  if (!value) return Error{value.error()};
  if (!(*value)->is_object()) {
    return Error{failure(cmd, key, invalid_type(**value, kExpectObject))};
  }
  return **value;
}

Result<std::vector<std::string>> arg_string_list(const Body& body, const std::string& cmd,
                                                 const std::string& key) {
  Result<const nlohmann::json*> value = lookup(body, cmd, key);
  if (!value) return Error{value.error()};
  if (!(*value)->is_array()) {
    return Error{failure(cmd, key, invalid_type(**value, kExpectSequence))};
  }
  std::vector<std::string> items;
  // The first item that is not a string fails the whole list, and the message describes that item
  // without its index. An empty array gives an empty list.
  for (const nlohmann::json& item : **value) {
    if (!item.is_string()) return Error{failure(cmd, key, invalid_type(item, kExpectString))};
    items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace kestrelbox
