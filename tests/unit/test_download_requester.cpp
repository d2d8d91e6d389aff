// Which origin asked for a download: only what the engine attaches to the request counts.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "facilities/downloads/download_requester.h"

namespace kestrelbox {
namespace {

TEST(DownloadRequester, FromTheRefererOrTheBlobsMaker) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // url, Referer, the origin credited
      {"https://app.example/files/1", "https://app.example/app/files", "https://app.example"},
      // A frame of another site inside the service page: its own origin, cross-origin trimmed.
      {"https://app.example/files/1", "https://evil.example/", "https://evil.example"},
      {"https://cdn.example/f", "https://app.example:8443/app?x=1", "https://app.example:8443"},
      // The blob's maker, whatever the Referer.
      {"blob:https://app.example/5f0e-11", "", "https://app.example"},
      {"blob:https://evil.example/5f0e-11", "https://app.example/", "https://evil.example"},
      // Nobody known: no Referer, an opaque blob, a data: URL, a Referer that is no URL.
      {"https://app.example/files/1", "", ""},
      {"blob:null/5f0e-11", "", ""},
      {"data:text/plain,hallo", "", ""},
      {"https://app.example/files/1", "app.example", ""},
  };
  for (const auto& [url, referer, origin] : cases) {
    EXPECT_EQ(download_requester(url, referer), origin) << url << " from " << referer;
  }
}

}  // namespace
}  // namespace kestrelbox
