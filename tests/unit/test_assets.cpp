#include <gtest/gtest.h>

#include "config/assets.h"
#include "config/config.h"

namespace kestrelbox {
namespace {

const std::string kEmptyPage = "<!DOCTYPE html><html><body></body></html>\n";

TEST(Assets, EveryPathFallsBackToTheOneEmbeddedPage) {
  for (const std::string path : {"/", "", "/index.html", "/index", "/index.html/", "/missing.js",
                                 "/deep/path/", "/%69ndex.html", "/%FF%FE", "//"}) {
    Result<Asset> asset = lookup_asset(path);
    ASSERT_TRUE(asset.ok()) << path << ": " << asset.error();
    EXPECT_EQ(asset->key, "/index.html") << path;
    EXPECT_EQ(asset->content, kEmptyPage) << path;
    EXPECT_EQ(asset->mime_type, "text/html") << path;
  }
}

TEST(Assets, PageIsStoredCompressed) {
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
  EXPECT_EQ(icon.pixels.size(), 4096u);
  const RgbaImage tray = tray_image();
  EXPECT_EQ(tray.width, 512);
  EXPECT_EQ(tray.pixels.size(), 1048576u);
  // Transparent corner, opaque orange centre of the shield.
  EXPECT_EQ(static_cast<unsigned char>(tray.pixels[3]), 0u);
  const std::size_t centre = (256 * 512 + 160) * 4;
  EXPECT_EQ(static_cast<unsigned char>(tray.pixels[centre + 3]), 255u);
  EXPECT_GT(static_cast<unsigned char>(tray.pixels[centre]), 200u);
}

TEST(Assets, WindowIconIsAnEmbeddedPng) {
  const std::string_view png = window_icon_png("window-icon");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
}

TEST(Configuration, WindowAndAddressesFollowTheServiceOrigin) {
  const AppConfig& config = app_config();
  EXPECT_EQ(config.window.title, "Kestrelbox");
  EXPECT_EQ(config.window.start_url, config.service_origin + "/auth/login");
  EXPECT_EQ(new_share_url(config), config.service_origin + "/app/shares/new?desktop=pending");
  EXPECT_EQ(config.updater.endpoints,
            std::vector<std::string>{config.service_origin + "/api/desktop/updates/latest.json"});
  EXPECT_EQ(config.service_origin.rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace kestrelbox
