#pragma once
// The remembered geometry and display flags of a window, and the state file that holds one
// record per window label.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"

namespace kestrelbox {

// What is saved and restored; the program always uses all six.
namespace state_flags {
inline constexpr std::uint32_t kSize = 1;
inline constexpr std::uint32_t kPosition = 2;
inline constexpr std::uint32_t kMaximized = 4;
inline constexpr std::uint32_t kVisible = 8;
inline constexpr std::uint32_t kDecorations = 16;
inline constexpr std::uint32_t kFullscreen = 32;
inline constexpr std::uint32_t kAll = 63;
}  // namespace state_flags

// Lengths and coordinates in physical pixels; the field order is the file's key order.
struct WindowRecord {
  std::uint32_t width = 0;  // inner size
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer position
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // the position before the latest move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowRecord&) const = default;
};

using WindowRecords = std::map<std::string, WindowRecord>;

// Every record needs all ten keys, each once; other keys are ignored.
Result<WindowRecords> parse_window_records(const std::string& text);
// Pretty-printed with two spaces, keys of each record in field order.
std::string window_records_text(const WindowRecords& records);

// $XDG_CONFIG_HOME (when absolute) or the home directory's .config, then the identifier and
// the file name. None when no configuration directory can be found.
std::optional<std::string> window_state_path(const std::string& identifier,
                                             const std::string& file_name);

}  // namespace kestrelbox
