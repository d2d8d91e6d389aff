#include <gtest/gtest.h>

#include <string>

#include "bridge/origin.h"

namespace kestrelbox {
namespace {

struct OriginCase {
  std::string url;
  const char* origin;
};

TEST(Origin, CanonicalUrlsGiveTheirOrigin) {
  const OriginCase cases[] = {
      {"https://127.0.0.1:47443/auth/login", "https://127.0.0.1:47443"},
      {"https://app.kestrelbox.com", "https://app.kestrelbox.com"},
      {"https://app.kestrelbox.com:443/x", "https://app.kestrelbox.com"},
      {"https://app.kestrelbox.com?q=1", "https://app.kestrelbox.com"},
      {"https://app.kestrelbox.com#top", "https://app.kestrelbox.com"},
      {"http://example.com:80", "http://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"ws://example.com:80/", "ws://example.com"},
      {"wss://example.com:443/", "wss://example.com"},
      {"ftp://example.com:21/", "ftp://example.com"},
      {"https://a_b-c.example/", "https://a_b-c.example"},
      {"https://user:secret@app.kestrelbox.com/", "https://app.kestrelbox.com"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"https://[2001:db8::8:800:200c:417a]/", "https://[2001:db8::8:800:200c:417a]"},
      {"https://[1:0:0:2::3]/", "https://[1:0:0:2::3]"},
      {"https://[1:0:2:3:4:5:6:7]/", "https://[1:0:2:3:4:5:6:7]"},
      {"http://[::]/", "http://[::]"},
      {"shell://localhost/index.html", "shell://localhost"},
      {"shell://localhost:8080/x", "shell://localhost:8080"},
      // Default ports belong to the web's own schemes only.
      {"shell://localhost:443/", "shell://localhost:443"},
  };
  for (const OriginCase& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

// A browser reads each of these differently from a plain RFC 3986 parser, or they are not in
// the form the engine writes URLs in: none of them may pass for any origin.
TEST(Origin, UrlsOutsideTheCanonicalFormHaveNoOrigin) {
  const OriginCase cases[] = {
      {"https://evil.com\\@app.kestrelbox.com/", ""},  // a browser's host: evil.com
      {"https://app.kestrelbox.com\\@evil.com/", ""},
      {"https://evil.com\\app.kestrelbox.com/", ""},
      {"https://a@b@app.kestrelbox.com/", ""},
      {"https://app%2ekestrelbox.com/", ""},
      {"shell://local%68ost/", ""},
      {"HTTPS://app.kestrelbox.com/", ""},
      {"https://App.Kestrelbox.com/", ""},
      {"https://127.1/", ""},  // a browser reads 127.0.0.1
      {"https://0x7f.0.0.1/", ""},
      {"https://127.0.0.01/", ""},
      {"https://256.0.0.1/", ""},
      {"https://1.2.3.4.5/", ""},
      {"https://example.123/", ""},
      {"https://127.0.0.1./", ""},
      {"https://[0:0:0:0:0:0:0:1]/", ""},
      {"https://[1:0:0:2:0:0:0:3]/", ""},
      {"https://[1::2:3:4:5:6:7]/", ""},
      {"https://[0001::1]/", ""},
      {"https://[::A]/", ""},
      {"https://[1::2::3]/", ""},
      {"https://[1:2:3:4:5:6:7:8:9]/", ""},
      {"https://[::1/", ""},
      {"https://[::1]x/", ""},
      {"https://[::ffff:127.0.0.1]/", ""},
      {"https:app.kestrelbox.com", ""},
      {"https:///app.kestrelbox.com", ""},
      {"https://:443/", ""},
      {"https://app.kestrelbox.com:65536/", ""},
      {"https://app.kestrelbox.com:8a/", ""},
      {"https://app.kestrelbox.com\t/", ""},
      {" https://app.kestrelbox.com", ""},
      {std::string("https://app.kestrelbox.com\0.evil.com", 37), ""},
      {"blob:https://app.kestrelbox.com/1d5c", ""},
      {"file:///home/user/page.html", ""},
      {"about:blank", ""},
      {"null", ""},
      {"/index.html", ""},
      {"", ""},
  };
  for (const OriginCase& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(Origin, LocalPagesShareTheAssetSchemeAndHost) {
  const std::pair<const char*, bool> cases[] = {
      {"shell://localhost", true},
      {"shell://localhost/", true},
      {"shell://localhost/sub/page.html?q=1", true},
      {"shell://localhost:8080/x", true},
      {"SHELL://localhost", false},
      {"shell://local%68ost/", false},
      {"shell://localhost.evil.com/", false},
      {"shell://otherhost/", false},
      {"https://localhost/", false},
      {"", false},
      {"/index.html", false},
  };
  for (const auto& [url, local] : cases) {
    const Caller caller = caller_from_url(url);
    EXPECT_EQ(caller.local, local) << url;
    EXPECT_EQ(caller.url, url);
  }
}

TEST(Origin, ValidUrlIsASchemeWithSomethingAfterIt) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.kestrelbox.com", true},
      {"shell://localhost", true},
      {"about:blank", true},
      {"https://evil.com\\@app.kestrelbox.com", true},  // a URL, but one without an origin
      {"null", false},
      {"", false},
      {"https:", false},
      {"app.kestrelbox.com", false},
      {"1https://app.kestrelbox.com", false},
      {":x", false},
      {"https://app.kestrelbox.com\n", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_url(text), valid) << text;
}

}  // namespace
}  // namespace kestrelbox
