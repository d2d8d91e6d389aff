#pragma once
// The embedded page and images.
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrelbox {

// Generated lookups over the embedded data (empty view for an unknown key).
std::string_view compressed_asset(std::string_view key);    // Brotli
std::string_view window_icon_png(std::string_view key);     // "window-icon"
std::string_view context_image_rgba(std::string_view key);  // "default-window-icon", "tray"

struct Asset {
  std::string key;
  std::string content;
  std::string mime_type;
};

// The lookup rules of the asset scheme for a requested URL path; the error names the path.
Result<Asset> lookup_asset(const std::string& requested_path);

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::string_view pixels;  // rows top to bottom, RGBA
};
RgbaImage default_window_icon();  // 32 x 32
RgbaImage tray_image();           // 512 x 512

}  // namespace kestrelbox
