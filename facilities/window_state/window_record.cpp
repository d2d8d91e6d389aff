#include "facilities/window_state/window_record.h"

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/system.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr const char* kRecordKeys[] = {"width",  "height",    "x",       "y",         "prev_x",
                                       "prev_y", "maximized", "visible", "decorated", "fullscreen"};

// Integers only, within the field's range: fractions, exponents and huge numbers are refused.
template <class Int>
std::optional<Int> integer_of(const json& value) {
  // The unsigned case comes first because is_number_integer() is true for unsigned values too, and
  // one above the signed 64-bit range must not be read as signed. For a 32-bit width, 4294967295
  // passes and 4294967296 is refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // Negative numbers arrive here: -1 is fine for x but lies below the minimum 0 of an unsigned
    // width.
    if (number < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        number > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return std::nullopt;
    return static_cast<Int>(number);
  }
  return std::nullopt;
}

Result<WindowRecord> record_of(const std::string& label, const json& value) {
  const Error invalid{"invalid record for window " + label};
  if (!value.is_object()) return invalid;
  for (const char* key : kRecordKeys) {
    // This check must precede the reads below, since at() throws for a key that is missing.
    if (!value.contains(key)) return Error{"record for window " + label + " lacks " + key};
  }
  WindowRecord record;
  bool ok = true;
  // The field's own type picks the accepted range, so changing a type in WindowRecord changes what
  // is valid here.
  const auto number = [&](const char* key, auto& field) {
    auto read = integer_of<std::remove_reference_t<decltype(field)>>(value.at(key));
    ok = ok && read.has_value();
    if (read) field = *read;
  };
  const auto flag = [&](const char* key, bool& field) {
    ok = ok && value.at(key).is_boolean();
    if (value.at(key).is_boolean()) field = value.at(key).get<bool>();
  };
  number("width", record.width);
  number("height", record.height);
  number("x", record.x);
  number("y", record.y);
  number("prev_x", record.prev_x);
  number("prev_y", record.prev_y);
  flag("maximized", record.maximized);
  flag("visible", record.visible);
  flag("decorated", record.decorated);
  flag("fullscreen", record.fullscreen);
  if (!ok) return invalid;
  return record;
}

}  // namespace

Result<WindowRecords> parse_window_records(const std::string& text) {
  // The parser keeps the last of repeated keys; a record's keys are checked for repeats here.
  std::vector<std::set<std::string>> open_objects;
  bool repeated_key = false;
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event,
                                                 json& parsed) {
    // One set per open object keeps the keys of different records, and of objects nested in them,
    // apart.
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      open_objects.pop_back();
    } else if (event == json::parse_event_t::key && depth == 2 && !open_objects.empty()) {
      // Labels are keys at depth 1 and a record's keys are at depth 2, so only the latter are
      // checked; a repeated label simply lets its last record win.
      repeated_key = repeated_key || !open_objects.back().insert(parsed.get<std::string>()).second;
    }
    return true;
  };
  // Without exceptions a syntax error, or an empty text, yields a discarded value, which has to be
  // tested before anything else is asked of the document.
  const json document = json::parse(text, watch_keys, /*allow_exceptions=*/false);
  if (document.is_discarded()) return Error{"the state file is not valid JSON"};
  if (repeated_key) return Error{"a record of the state file repeats a key"};
  if (!document.is_object()) return Error{"the state file is not an object"};
  WindowRecords records;
  for (const auto& [label, value] : document.items()) {
    Result<WindowRecord> record = record_of(label, value);
    if (!record) return Error{record.error()};
    records[label] = *record;
  }
  return records;
}

std::string window_records_text(const WindowRecords& records) {
  // The ordered variant keeps insertion order; plain json would sort the keys by name.
  ordered_json document = ordered_json::object();
  for (const auto& [label, record] : records) {
    document[label] = ordered_json{{"width", record.width},
                                   {"height", record.height},
                                   {"x", record.x},
                                   {"y", record.y},
                                   {"prev_x", record.prev_x},
                                   {"prev_y", record.prev_y},
                                   {"maximized", record.maximized},
                                   {"visible", record.visible},
                                   {"decorated", record.decorated},
                                   {"fullscreen", record.fullscreen}};
  }
  return document.dump(2);
}

std::optional<std::string> window_state_path(const std::string& identifier,
                                             const std::string& file_name) {
  std::string config_dir;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value is passed over as if the variable were unset.
  if (xdg != nullptr && xdg[0] == '/') {
    config_dir = xdg;
  } else if (std::optional<std::string> home = home_directory()) {
    config_dir = *home + "/.config";
  } else {
    return std::nullopt;
  }
  return config_dir + "/" + identifier + "/" + file_name;
}

}  // namespace kestrelbox
