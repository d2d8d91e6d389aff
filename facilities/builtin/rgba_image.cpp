/*
 * Turns encoded data, image files or raw bytes into one form, tightly packed RGBA rows. Decoding
 * goes through gdk-pixbuf, and both decoding paths share `to_rgba` for the copy, after which the
 * library's objects are released. Failures come back as messages, with the library's own text
 * where it gives one.
 */
#include "facilities/builtin/rgba_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace kestrelbox {
namespace {

// Takes ownership of `error` and frees it, so it must not be used afterwards. The fallback serves
// failures that set no error.
std::string take_message(GError* error, const std::string& fallback) {
  std::string text = error ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// Copies the pixbuf's rows without their padding, adding an opaque alpha where it has none.
PixelImage to_rgba(GdkPixbuf* pixbuf) {
  PixelImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    // Rows start `stride` bytes apart, which can exceed width * channels: a 5-pixel RGB row has 15
    // bytes of pixels but may take up 16. The cast makes the offset a `size_t` product, which an
    // `int` could overflow.
    const guint8* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const guint8* pixel = row + static_cast<std::size_t>(x) * channels;
      image.rgba.insert(image.rgba.end(), pixel, pixel + 3);
      image.rgba.push_back(channels == 4 ? pixel[3] : 0xff);
    }
  }
  return image;
}

}  // namespace

Result<PixelImage> decode_image(const std::vector<std::uint8_t>& encoded) {
  if (encoded.empty()) return Error{"cannot decode the image: no bytes"};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, encoded.data(), encoded.size(), &error);
  // close is needed even after a failed write; its own error then adds nothing.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  // The loader owns this pixbuf and no reference is taken, so the pixels must be copied before the
  // loader is released below. It can be null without an error being set.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    g_object_unref(loader);
    return Error{"cannot decode the image: " + take_message(error, "unknown image format")};
  }
  PixelImage image = to_rgba(pixbuf);
  g_object_unref(loader);
  return image;
}

Result<PixelImage> load_image_file(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    return Error{"cannot read the image " + path + ": " + take_message(error, "unknown error")};
  }
  PixelImage image = to_rgba(pixbuf);
  // Here the call returned a reference of our own, which has to be dropped.
  g_object_unref(pixbuf);
  return image;
}

Result<PixelImage> image_from_rgba(std::vector<std::uint8_t> rgba, int width, int height) {
  // Checked before the casts below, where a negative size would turn into a huge unsigned one. A 2
  // x 3 image then needs exactly 24 bytes.
  if (width <= 0 || height <= 0) {
    return Error{"an image needs a positive width and height, not " + std::to_string(width) +
                 " x " + std::to_string(height)};
  }
  const std::size_t wanted = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (rgba.size() != wanted) {
    return Error{"a " + std::to_string(width) + " x " + std::to_string(height) + " image needs " +
                 std::to_string(wanted) + " RGBA bytes, not " + std::to_string(rgba.size())};
  }
  return PixelImage{width, height, std::move(rgba)};
}

}  // namespace kestrelbox
