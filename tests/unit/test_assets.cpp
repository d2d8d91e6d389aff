/*
 * Checks that embedded pages, images and the application configuration come out in the form the
 * program uses. Page lookups go from a request path to a key, content and MIME type, with the
 * compressed form checked separately. Raw RGBA images are checked by size and sample pixels, while
 * the PNG icon is both decoded and walked chunk by chunk. The tests share no mutable state, so
 * their order does not matter.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.h"
#include "config/config.h"

namespace kestrelbox {
namespace {

const std::string kEmptyPage = "<!DOCTYPE html><html><body></body></html>\n";

TEST(Assets, EveryOtherPathFallsBackToTheEmbeddedPage) {
  // The list mixes the root, an empty path, a trailing slash, an escaped letter (%69 is "i") and
  // bytes that are not UTF-8 (%FF%FE). None of them may produce an error; each ends at the same
  // key.
  for (const std::string path : {"/", "", "/index.html", "/index", "/index.html/", "/missing.js",
                                 "/deep/path/", "/%69ndex.html", "/%FF%FE", "//"}) {
    Result<Asset> asset = lookup_asset(path);
    ASSERT_TRUE(asset.ok()) << path << ": " << asset.error();
    EXPECT_EQ(asset->key, "/index.html") << path;
    EXPECT_EQ(asset->content, kEmptyPage) << path;
    EXPECT_EQ(asset->mime_type, "text/html") << path;
  }
}

TEST(Assets, TheLocalPagesAreServedByTheirNames) {
  const struct {
    std::string name;
    std::string button;
  } pages[] = {{"crashed", "id=\"reload\""}, {"unreachable", "id=\"retry\""}};
  for (const auto& page : pages) {
    for (const std::string& path :
         {"/" + page.name + ".html", "/" + page.name, "/" + page.name + "/"}) {
      Result<Asset> asset = lookup_asset(path);
      ASSERT_TRUE(asset.ok()) << path;
      EXPECT_EQ(asset->key, "/" + page.name + ".html") << path;
      EXPECT_NE(asset->content.find(page.button), std::string::npos) << path;
    }
  }
}

TEST(Assets, PageIsStoredCompressed) {
  // Unlike lookup_asset, this takes the exact key: without the leading slash there is no fallback,
  // just an empty view.
  const std::string_view stored = compressed_asset("/index.html");
  ASSERT_FALSE(stored.empty());
  EXPECT_NE(stored, kEmptyPage);
  EXPECT_LT(stored.size(), kEmptyPage.size());
  EXPECT_TRUE(compressed_asset("index.html").empty());
}

TEST(Assets, ContextImagesAreRawRgbaOfTheConfiguredSizes) {
  const RgbaImage icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 x 32 pixels at 4 bytes each make 4096; the tray image follows the same rule, 512 x 512 x 4
  // = 1048576.
  EXPECT_EQ(icon.pixels.size(), 4096u);
  const RgbaImage tray = tray_image();
  EXPECT_EQ(tray.width, 512);
  EXPECT_EQ(tray.pixels.size(), 1048576u);
  // Transparent corner, opaque orange centre of the shield.
  EXPECT_EQ(static_cast<unsigned char>(tray.pixels[3]), 0u);
  // Row 256, column 160: rows of 512 pixels precede it, and 4 bytes per pixel turn the pixel index
  // into a byte offset. Offset +3 is alpha and +0 is red.
  const std::size_t centre = (256 * 512 + 160) * 4;
  EXPECT_EQ(static_cast<unsigned char>(tray.pixels[centre + 3]), 255u);
  EXPECT_GT(static_cast<unsigned char>(tray.pixels[centre]), 200u);
}

// The chunk types of a PNG in file order, read from the length-prefixed chunk list.
std::vector<std::string> png_chunk_types(std::string_view png) {
  std::vector<std::string> types;
  // Chunks start after the 8-byte PNG signature.
  std::size_t at = 8;
  // A chunk takes at least 12 bytes: length, type and checksum, 4 each. Stopping when fewer remain
  // keeps the reads below inside the view.
  while (at + 12 <= png.size()) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + i]));
    };
    // The length is big-endian and counts the data alone, hence the extra 12 in the step to the
    // next chunk.
    const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    types.emplace_back(png.substr(at + 4, 4));
    at += 12 + std::size_t{length};
  }
  return types;
}

TEST(Assets, WindowIconIsA512RgbaPngInSrgb) {
  const std::string_view png = window_icon_png("window-icon");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));

  // The loader owns the pixbuf fetched below, so it has to live until the last check on it.
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(
      gdk_pixbuf_loader_new_with_type("png", nullptr), g_object_unref);
  ASSERT_NE(loader, nullptr);
  const bool decoded =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 512);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 512);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);

  // Colour management needs the sRGB chunk ahead of the image data.
  const std::vector<std::string> chunks = png_chunk_types(png);
  // A missing chunk gives the list's size, so an absent sRGB chunk fails the comparison instead of
  // passing unnoticed.
  const auto position = [&chunks](const char* type) {
    return std::find(chunks.begin(), chunks.end(), type) - chunks.begin();
  };
  EXPECT_LT(position("sRGB"), position("IDAT")) << ::testing::PrintToString(chunks);
}

TEST(Configuration, WindowAndAddressesFollowTheServiceOrigin) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.window.title, "Kestrelbox");
  EXPECT_EQ(config.window.start_url, config.service_origin + "/auth/login");
  EXPECT_EQ(new_share_url(config), config.service_origin + "/app/shares/new?desktop=pending");
  EXPECT_EQ(config.updater.endpoints,
            std::vector<std::string>{config.service_origin + "/api/desktop/updates/latest.json"});
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(config.service_origin.rfind("https://", 0), 0u);
  // The tests link the development configuration: inspector on, its certificate trusted.
  EXPECT_TRUE(config.window.devtools);
  EXPECT_NE(config.trusted_cert_path, "");
}

}  // namespace
}  // namespace kestrelbox
