#pragma once
// Images as pages hand them around: decoded once into RGBA pixels, kept in the resource table.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrelbox {

struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel, no padding
};

// Encoded image data in any format gdk-pixbuf reads (PNG, JPEG, ICO, ...).
Result<PixelImage> decode_image(const std::vector<std::uint8_t>& encoded);
Result<PixelImage> load_image_file(const std::string& path);
// Raw pixels; fails unless there are exactly width * height * 4 bytes.
Result<PixelImage> image_from_rgba(std::vector<std::uint8_t> rgba, int width, int height);

}  // namespace kestrelbox
