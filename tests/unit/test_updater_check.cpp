// Versions, URLs, manifests and settings of the updater, and the check and download against a
// real HTTP server on the loopback interface.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "facilities/updater/http_client.h"
#include "facilities/updater/manifest.h"
#include "facilities/updater/updater.h"
#include "facilities/updater/url.h"
#include "facilities/updater/version.h"
#include "tests/unit/http_test_server.h"
#include "tests/unit/minisign_signer.h"
#include "tests/unit/scratch.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

Version version(const std::string& text) {
  Result<Version> parsed = parse_version(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed ? *parsed : Version{};
}

TEST(UpdaterVersion, ParsesSemVerAndDropsLeadingVs) {
  for (const std::string good : {"0.0.0", "1.2.3", "1.0.0-rc.1", "1.0.0-alpha-1.0+build.007",
                                 "10.20.30+meta", "1.0.0-0A.is.legal"}) {
    ASSERT_TRUE(parse_version(good).ok()) << good;
    EXPECT_EQ(version_text(*parse_version(good)), good);
  }
  for (const std::string bad :
       {"", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-01", "1.2.3-", "1.2.3+", "1.2.3-a..b",
        "v1.2.3", "1.2.x", " 1.2.3", "1.2.3-é", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
  }
  EXPECT_EQ(version_text(*parse_release_version("vv1.2.3")), "1.2.3");
  EXPECT_FALSE(parse_release_version("v1.2").ok());
}

TEST(UpdaterVersion, OrderIncludesBuildMetadataAsTheLastTieBreak) {
  // Each is strictly greater than the one before it.
  const std::vector<std::string> ascending = {
      "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",      "1.0.0+1",      "1.0.0+01",      "1.0.0+2",
      "1.0.0+10",   "1.0.0+a",      "1.0.0+a.1",     "1.0.0+b",
      "1.0.1",      "1.1.0",        "2.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(compare_versions(version(ascending[i]), version(ascending[i + 1])), 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(version(ascending[i + 1]), version(ascending[i])), 0);
  }
  const struct {
    const char* running;
    const char* release;
    bool downgrades;
    bool offered;
  } rules[] = {{"1.0.0", "1.0.0", false, false},    {"1.0.0", "1.0.0+1", false, true},
               {"1.0.0", "0.9.9", false, false},    {"1.0.0", "0.9.9", true, true},
               {"1.0.0", "1.0.0", true, false},     {"1.0.0+1", "1.0.0+01", true, true},
               {"1.0.0-rc.1", "1.0.0", false, true}};
  for (const auto& rule : rules) {
    EXPECT_EQ(offers_update(version(rule.running), version(rule.release), rule.downgrades),
              rule.offered)
        << rule.running << " -> " << rule.release;
  }
}

TEST(UpdaterUrl, NormalizesAsBrowsersDo) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"HTTPS://Example.COM:443/a/./b/../c?x={y}#f", "https://example.com/a/c?x={y}#f"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com:8443/{{target}}", "https://example.com:8443/%7B%7Btarget%7D%7D"},
      {"  https://example.com/a b\t/ü  ", "https://example.com/a%20b/%C3%BC"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://[::1]:80/", "https://[::1]:80/"},
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"https://example.com\\a\\b", "https://example.com/a/b"},
  };
  for (const auto& c : cases) {
    Result<std::string> url = normalize_url(c.in);
    ASSERT_TRUE(url.ok()) << c.in << ": " << url.error();
    EXPECT_EQ(*url, c.out) << c.in;
  }
  const struct {
    const char* in;
    const char* error;
  } bad[] = {{"/relative/path", "relative URL without a base"},
             {"example.com/x", "relative URL without a base"},
             {"https://", "empty host"},
             {"https://host:99999/", "invalid port number"},
             {"https://host:12a/", "invalid port number"},
             {"https://ex ample.com/", "invalid domain character"},
             {"https://1.2.3.256/", "invalid IPv4 address"},
             {"https://[::g]/", "invalid IPv6 address"}};
  for (const auto& c : bad) {
    Result<std::string> url = normalize_url(c.in);
    ASSERT_FALSE(url.ok()) << c.in << " gave " << *url;
    EXPECT_EQ(url.error(), c.error) << c.in;
  }
}

UpdaterIdentity identity(const std::string& running = "1.0.0") {
  return {.version = running,
          .product_name = "Kestrelbox",
          .install_target = "/opt/kb/app",
          .extra_ca_file = ""};
}

UpdaterSettings settings(std::vector<std::string> endpoints) {
  return {.endpoints = std::move(endpoints),
          .pubkey = "REPLACE_WITH_MINISIGN_PUBLIC_KEY",
          .dangerous_insecure_transport = true};
}

TEST(UpdaterUrl, PlaceholdersTakeTheEncodedVersionTargetAndArchitecture) {
  Result<ConfiguredUpdater> updater =
      build_updater(settings({"https://updates.example/x"}), identity("1.0.0+b1"));
  ASSERT_TRUE(updater.ok()) << updater.error();
  const struct {
    const char* endpoint;
    const char* url;
  } cases[] = {
      {"https://u.example/update/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}",
       "https://u.example/update/linux/x86_64/1.0.0%2Bb1?v=1.0.0%2Bb1"},
      {"https://u.example/%7B%7Btarget%7D%7D/{{TARGET}}",
       "https://u.example/linux/%7B%7BTARGET%7D%7D"},
      {"https://u.example/latest.json", "https://u.example/latest.json"},
  };
  for (const auto& c : cases) {
    Result<std::string> url = endpoint_request_url(c.endpoint, *updater);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(*url, c.url);
  }
  CheckOptions options;
  // A target is one value: its reserved characters cannot end the path segment or the query
  // parameter it stands in, nor reach the host.
  const struct {
    const char* target;
    const char* url;
  } targets[] = {
      {"attacker.example/", "https://u.example/p/attacker.example%2F/x?t=attacker.example%2F"},
      {"a?b=c", "https://u.example/p/a%3Fb%3Dc/x?t=a%3Fb%3Dc"},
      {"a#frag", "https://u.example/p/a%23frag/x?t=a%23frag"},
      {"me@evil.example", "https://u.example/p/me%40evil.example/x?t=me%40evil.example"},
      {"evil.example:8443", "https://u.example/p/evil.example%3A8443/x?t=evil.example%3A8443"},
      {"a&b %2F", "https://u.example/p/a%26b%20%252F/x?t=a%26b%20%252F"},
  };
  for (const auto& c : targets) {
    options.target = c.target;
    Result<ConfiguredUpdater> targeted =
        build_updater(settings({"https://u.example/"}), identity(), options);
    ASSERT_TRUE(targeted.ok()) << targeted.error();
    Result<std::string> url =
        endpoint_request_url("https://u.example/p/{{target}}/x?t={{target}}", *targeted);
    ASSERT_TRUE(url.ok()) << c.target << ": " << url.error();
    EXPECT_EQ(*url, c.url) << c.target;
  }
  options.target = "linux-custom";
  Result<ConfiguredUpdater> targeted =
      build_updater(settings({"https://u.example/"}), identity(), options);
  EXPECT_EQ(*endpoint_request_url("https://u.example/{{target}}", *targeted),
            "https://u.example/linux-custom");
  EXPECT_EQ(targeted->platform_key, "linux-custom");
}

TEST(UpdaterSettingsBlock, ValidatesWithTheReaderReasons) {
  const json good = {{"endpoints", {"https://app.example/api/desktop/updates/latest.json"}},
                     {"pubkey", "abc"},
                     {"active", true},
                     {"windows", {{"installMode", "passive"}}}};
  Result<UpdaterSettings> parsed = parse_updater_settings(good);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->endpoints.size(), 1u);
  EXPECT_FALSE(parsed->dangerous_insecure_transport);
  EXPECT_TRUE(parse_updater_settings({{"pubkey", "k"},
                                      {"endpoints", {"http://plain.example/"}},
                                      {"dangerous-insecure-transport-protocol", true}})
                  .ok());
  EXPECT_TRUE(parse_updater_settings({{"pubkey", "k"}})->endpoints.empty());

  const struct {
    json block;
    const char* reason;
  } cases[] = {
      {{{"endpoints", json::array()}}, "missing field `pubkey`"},
      {{{"pubkey", "k"}, {"endpoints", {"http://plain.example/"}}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{{"pubkey", "k"},
        {"dangerousInsecureTransportProtocol", true},
        {"dangerous-insecure-transport-protocol", true}},
       "duplicate field `dangerousInsecureTransportProtocol`"},
      {{{"pubkey", 5}}, "invalid type: number `5`, expected a string"},
      {{{"pubkey", "k"}, {"endpoints", "https://a.example/"}},
       "invalid type: string \"https://a.example/\", expected a sequence"},
      {{{"pubkey", "k"}, {"endpoints", {"not a url"}}}, "relative URL without a base"},
      {{{"pubkey", "k"}, {"dangerousInsecureTransportProtocol", "yes"}},
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    Result<UpdaterSettings> result = parse_updater_settings(c.block);
    ASSERT_FALSE(result.ok()) << c.block.dump();
    EXPECT_EQ(result.error(), c.reason) << c.block.dump();
  }
  EXPECT_EQ(build_updater(settings({}), identity()).error(),
            "Updater does not have any endpoints set.");
}

json manifest_with(json changes) {
  json manifest = {{"version", "v2.0.0"},
                   {"notes", "Fixes"},
                   {"pub_date", "2026-12-01T10:00:00Z"},
                   {"url", "https://dl.example/app.AppImage"},
                   {"signature", "c2ln"}};
  for (auto& [key, value] : changes.items()) {
    if (value.is_null() && key.front() == '-') {
      manifest.erase(key.substr(1));
    } else {
      manifest[key] = value;
    }
  }
  return manifest;
}

TEST(UpdaterManifest, BothFormsAndTheirTexts) {
  Result<ReleaseManifest> single = decode_release_manifest(manifest_with({}));
  ASSERT_TRUE(single.ok()) << single.error();
  EXPECT_EQ(version_text(single->version), "2.0.0");
  EXPECT_EQ(platform_entry(*single, "anything")->url, "https://dl.example/app.AppImage");

  const json entry = {{"url", "https://dl.example/x.deb"}, {"signature", "s"}};
  Result<ReleaseManifest> multi =
      decode_release_manifest(manifest_with({{"platforms", {{"linux-x86_64", entry}}}}));
  ASSERT_TRUE(multi.ok()) << multi.error();
  EXPECT_EQ(platform_entry(*multi, "linux-x86_64")->url, "https://dl.example/x.deb");
  EXPECT_EQ(platform_entry(*multi, "Linux-x86_64").error(),
            "the platform `Linux-x86_64` was not found on the response `platforms` object");

  EXPECT_TRUE(
      decode_release_manifest(manifest_with({{"notes", nullptr}, {"pub_date", nullptr}})).ok());
  EXPECT_TRUE(
      decode_release_manifest(manifest_with({{"-version", nullptr}, {"name", "1.0.0"}})).ok());

  // A malformed entry for another platform rejects the whole manifest.
  json one_malformed = json::object();
  one_malformed["darwin-aarch64"] = {{"url", "https://x/"}};
  one_malformed["linux-x86_64"] = entry;
  const struct {
    json manifest;
    const char* text;
  } cases[] = {
      {manifest_with({{"-url", nullptr}}), "the `url` field was not set on the updater response"},
      {manifest_with({{"-url", nullptr}, {"-signature", nullptr}}),
       "the `url` field was not set on the updater response"},
      {manifest_with({{"-signature", nullptr}}),
       "the `signature` field was not set on the updater response"},
      {manifest_with({{"-version", nullptr}}), "missing field `version`"},
      {manifest_with({{"platforms", one_malformed}}), "missing field `signature`"},
      {manifest_with({{"platforms", {{"linux-x86_64", {{"url", "/rel"}, {"signature", "s"}}}}}}),
       "relative URL without a base"},
  };
  for (const auto& c : cases) {
    Result<ReleaseManifest> decoded = decode_release_manifest(c.manifest);
    ASSERT_FALSE(decoded.ok()) << c.manifest.dump();
    EXPECT_EQ(decoded.error(), c.text) << c.manifest.dump();
  }
  for (const json& bad :
       {manifest_with({{"version", "1.2"}}), manifest_with({{"version", 2}}),
        manifest_with({{"pub_date", "2026-02-30T10:00:00Z"}}),
        manifest_with({{"pub_date", "yesterday"}}), manifest_with({{"notes", 5}}), json::array()}) {
    EXPECT_FALSE(decode_release_manifest(bad).ok()) << bad.dump();
  }
  EXPECT_EQ(decode_release_manifest(manifest_with({{"pub_date", "yesterday"}}))
                .error()
                .rfind("invalid value for `pub_date`: ", 0),
            0u);
}

TEST(UpdaterHttp, ContentLengthAndHeaderRules) {
  EXPECT_EQ(parse_content_length("1000"), 1000u);
  EXPECT_EQ(parse_content_length("+7"), 7u);
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const std::string bad : {"12a", "", "+", "-1", "18446744073709551616", "1 0", "１"})
    EXPECT_FALSE(parse_content_length(bad).has_value()) << bad;
  EXPECT_TRUE(check_http_header("X-Token", "a b").ok());
  EXPECT_FALSE(check_http_header("Bad Name", "v").ok());
  EXPECT_FALSE(check_http_header("X", "a\r\nInjected: 1").ok());
  EXPECT_EQ(status_text(404), "404 Not Found");
}

// A port where nothing listens: connections to it are refused.
std::string refused_url() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";
}

class UpdaterCheck : public ::testing::Test {
 protected:
  ScriptedResponse manifest_response(const json& manifest) {
    return {200, {{"Content-Type", "application/json"}}, {manifest.dump()}};
  }
  Result<std::optional<AvailableUpdate>> check(std::vector<std::string> endpoints,
                                               CheckOptions options = {}) {
    Result<ConfiguredUpdater> updater =
        build_updater(settings(std::move(endpoints)), identity(), options);
    if (!updater) return Error{updater.error()};
    return check_for_update(*updater);
  }
  std::size_t asked(const std::string& path) const {
    std::size_t count = 0;
    for (const std::string& request : server_.requests())
      count += request.rfind("GET " + path, 0) == 0;
    return count;
  }

  HttpTestServer server_;
};

TEST_F(UpdaterCheck, EndpointsAreAskedInTurnByTheirRules) {
  server_.answer("/ok", manifest_response(manifest_with({})));
  server_.answer("/none", {204, {}, {}});
  server_.answer("/fail", {500, {}, {"boom"}});
  server_.answer("/missing", {404, {}, {"nothing"}});
  server_.answer("/text", {200, {}, {"<html>not json</html>"}});
  server_.answer("/noversion", manifest_response(manifest_with({{"-version", nullptr}})));

  Result<std::optional<AvailableUpdate>> from_b = check({refused_url(), server_.url("/ok")});
  ASSERT_TRUE(from_b.ok()) << from_b.error();
  ASSERT_TRUE(from_b->has_value());
  EXPECT_EQ((*from_b)->version, "2.0.0");
  EXPECT_EQ((*from_b)->current_version, "1.0.0");
  EXPECT_EQ((*from_b)->notes, "Fixes");
  EXPECT_EQ((*from_b)->download_url, "https://dl.example/app.AppImage");
  EXPECT_EQ((*from_b)->raw_manifest, manifest_with({}));

  const std::size_t ok_before = asked("/ok");
  Result<std::optional<AvailableUpdate>> no_content =
      check({server_.url("/none"), server_.url("/ok")});
  ASSERT_TRUE(no_content.ok());
  EXPECT_FALSE(no_content->has_value());
  EXPECT_EQ(asked("/ok"), ok_before);

  EXPECT_EQ(check({server_.url("/fail"), server_.url("/missing")}).error(),
            "Could not fetch a valid release JSON from the remote");

  Result<std::optional<AvailableUpdate>> not_json =
      check({server_.url("/text"), server_.url("/ok")});
  ASSERT_FALSE(not_json.ok());
  EXPECT_NE(not_json.error().find("error decoding response body"), std::string::npos);
  EXPECT_EQ(asked("/ok"), ok_before);

  const std::string refused = refused_url();
  Result<std::optional<AvailableUpdate>> last_error = check({server_.url("/noversion"), refused});
  ASSERT_FALSE(last_error.ok());
  EXPECT_NE(last_error.error().find(refused), std::string::npos) << last_error.error();

  // A decoding error is forgotten once a later endpoint gives a manifest.
  EXPECT_TRUE(check({server_.url("/noversion"), server_.url("/ok")}).ok());
}

// The manifest is kept and copied whole, recursively: a hostile server's deep nesting is a
// decoding error instead of a stack overflow.
TEST_F(UpdaterCheck, ADeeplyNestedManifestIsADecodingError) {
  json manifest = manifest_with({});
  std::string text = manifest.dump();
  text.insert(text.size() - 1, ",\"extra\":" + std::string(100000, '[') + std::string(100000, ']'));
  server_.answer("/deep", {200, {{"Content-Type", "application/json"}}, {text}});
  Result<std::optional<AvailableUpdate>> deep = check({server_.url("/deep")});
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(
      deep.error().rfind("error decoding response body: JSON nested deeper than 512 levels", 0), 0u)
      << deep.error();
}

TEST_F(UpdaterCheck, VersionRuleComesBeforeThePlatformLookup) {
  const json other_platform = {
      {"darwin-aarch64", {{"url", "https://x.example/"}, {"signature", "s"}}}};
  server_.answer("/old", manifest_response(
                             manifest_with({{"version", "1.0.0"}, {"platforms", other_platform}})));
  server_.answer("/new", manifest_response(manifest_with({{"platforms", other_platform}})));
  Result<std::optional<AvailableUpdate>> same = check({server_.url("/old")});
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_FALSE(same->has_value());
  EXPECT_EQ(check({server_.url("/new")}).error(),
            "the platform `linux-x86_64` was not found on the response `platforms` object");

  server_.answer("/older", manifest_response(manifest_with({{"version", "0.9.9"}})));
  EXPECT_FALSE(check({server_.url("/older")})->has_value());
  CheckOptions downgrades;
  downgrades.allow_downgrades = true;
  EXPECT_TRUE(check({server_.url("/older")}, downgrades)->has_value());
}

TEST_F(UpdaterCheck, RequestCarriesTheTemplatedUrlAndTheHeaders) {
  server_.answer("/update/linux/x86_64/1.0.0", {204, {}, {}});
  CheckOptions options;
  options.headers = {{"X-Channel", "beta"}};
  ASSERT_TRUE(
      check({server_.url("/update/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}")},
            options)
          .ok());
  const std::vector<std::string> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  EXPECT_EQ(head.rfind("GET /update/linux/x86_64/1.0.0?v=1.0.0 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Accept: application/json\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: kestrelbox-updater/1.0.0\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("X-Channel: beta\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;

  options.headers = {{"Bad Header", "x"}};
  EXPECT_EQ(check({server_.url("/x")}, options).error(), "invalid HTTP header name");
}

TEST_F(UpdaterCheck, ProxiesFromTheEnvironmentInEitherCase) {
  SavedEnvironment saved{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                         "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
  // A proxy gets the whole URL in the request line; the test server routes on it.
  server_.answer("http://updates.invalid/latest.json", {204, {}, {}});
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) {
    ::setenv(variable, server_.url("").c_str(), 1);
    Result<std::optional<AvailableUpdate>> result = check({"http://updates.invalid/latest.json"});
    ::unsetenv(variable);
    ASSERT_TRUE(result.ok()) << variable << ": " << result.error();
    EXPECT_EQ(server_.requests().back().rfind("GET http://updates.invalid/latest.json ", 0), 0u);
  }
  // NO_PROXY sends the request past the proxy, and a proxy given by the page wins.
  ::setenv("HTTP_PROXY", refused_url().c_str(), 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  server_.answer("/direct", {204, {}, {}});
  EXPECT_TRUE(check({server_.url("/direct")}).ok());
  ::unsetenv("NO_PROXY");
  CheckOptions options;
  options.proxy = server_.url("");
  EXPECT_TRUE(check({"http://updates.invalid/latest.json"}, options).ok());
  options.proxy = "not a url";
  EXPECT_EQ(check({"http://updates.invalid/latest.json"}, options).error(),
            "relative URL without a base");
}

TEST_F(UpdaterCheck, AManifestLargerThanTheBoundEndsTheCheck) {
  const std::string manifest = manifest_with({}).dump();
  server_.answer("/sized", {200, {}, {manifest}});
  server_.answer("/unsized", {200, {}, {manifest.substr(0, 40), manifest.substr(40)}, false});
  server_.answer("/ok", manifest_response(manifest_with({})));
  for (const char* path : {"/sized", "/unsized"}) {
    Result<ConfiguredUpdater> updater =
        build_updater(settings({server_.url(path), server_.url("/ok")}), identity());
    Result<std::optional<AvailableUpdate>> result = check_for_update(*updater, 64);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), "error reading response body: the manifest is larger than 64 bytes");
    EXPECT_EQ(asked("/ok"), 0u) << path;
  }
  Result<ConfiguredUpdater> updater = build_updater(settings({server_.url("/ok")}), identity());
  EXPECT_TRUE(check_for_update(*updater, manifest.size())->has_value());

  // The default bound, counted as the bytes arrive.
  server_.answer("/huge", {200,
                           {},
                           {std::string(kMaxManifestBytes / 2, ' '),
                            std::string(kMaxManifestBytes / 2 + 1, ' ')},
                           false});
  EXPECT_EQ(check({server_.url("/huge")}).error(),
            "error reading response body: the manifest is larger than 1 MiB");
}

TEST(UpdaterEnvironment, CertificateLocationsGetDefaultsButKeepGivenValues) {
  SavedEnvironment saved{"SSL_CERT_FILE", "SSL_CERT_DIR"};
  ::setenv("SSL_CERT_FILE", "/srv/ca.pem", 1);
  ::unsetenv("SSL_CERT_DIR");
  set_certificate_location_defaults();
  EXPECT_STREQ(::getenv("SSL_CERT_FILE"), "/srv/ca.pem");
  EXPECT_STREQ(::getenv("SSL_CERT_DIR"), "/etc/ssl/certs");
}

class UpdaterDownload : public UpdaterCheck {
 protected:
  AvailableUpdate update(const std::string& path) {
    AvailableUpdate update;
    update.download_url = server_.url(path);
    update.current_version = "1.0.0";
    update.pubkey = "REPLACE_WITH_MINISIGN_PUBLIC_KEY";
    update.signature = "c2ln";
    update.allow_insecure_transport = true;  // the test server speaks plain HTTP
    return update;
  }
  struct Seen {
    std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
    int finished = 0;
  };
  Result<UpdateFile> download(const std::string& path, Seen& seen) {
    return download_update(
        update(path),
        [&](std::size_t length, std::optional<std::uint64_t> total) {
          seen.chunks.emplace_back(length, total);
          server_.release();
        },
        [&] { ++seen.finished; });
  }
};

TEST_F(UpdaterDownload, ChunksThenFinishThenVerification) {
  server_.answer("/sized", {200, {}, {std::string(600, 'a'), std::string(400, 'b')}, true, true});
  server_.answer("/unsized",
                 {200, {}, {std::string(600, 'a'), std::string(400, 'b')}, false, true});
  server_.answer("/empty", {200, {}, {}});
  using Chunks = std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>>;
  const struct {
    const char* path;
    Chunks chunks;
  } cases[] = {{"/sized", {{600, 1000}, {400, 1000}}},
               {"/unsized", {{600, std::nullopt}, {400, std::nullopt}}},
               {"/empty", {}}};
  for (const auto& c : cases) {
    Seen seen;
    Result<UpdateFile> bytes = download(c.path, seen);
    EXPECT_EQ(seen.chunks, c.chunks) << c.path;
    EXPECT_EQ(seen.finished, 1) << c.path;
    // The placeholder key is not base64: every download fails after it finished.
    ASSERT_FALSE(bytes.ok()) << c.path;
    EXPECT_EQ(bytes.error().rfind("Invalid symbol", 0), 0u) << bytes.error();
  }
  const std::vector<std::string> requests = server_.requests();
  EXPECT_NE(requests[0].find("Accept: application/octet-stream\r\n"), std::string::npos);
}

// The file goes to disk as it arrives, under no name another program could open or swap, and
// is verified in either signature mode; one that fails verification goes with its result.
TEST_F(UpdaterDownload, TheFileIsStreamedToDiskAndVerifiedInEitherMode) {
  ScratchDir scratch("download-stream");
  ASSERT_FALSE(scratch.path().empty());
  const std::string apps = scratch.path().string() + "/apps";
  ASSERT_EQ(::mkdir(apps.c_str(), 0755), 0);
  const std::string target = apps + "/Kestrelbox.AppImage";
  ASSERT_TRUE(g_file_set_contents(target.c_str(), "old", -1, nullptr));
  const auto entries = [&] {
    std::vector<std::string> names;
    GDir* dir = g_dir_open(apps.c_str(), 0, nullptr);
    while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
    g_dir_close(dir);
    return names;
  };
  std::string payload(300 * 1024, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 253);
  server_.answer("/signed", {200, {}, {payload.substr(0, 1000), payload.substr(1000)}});
  const MinisignSigner signer;

  for (const bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "pre-hashed" : "legacy");
    AvailableUpdate signed_update = update("/signed");
    signed_update.install_target = target;
    signed_update.pubkey = encode(signer.public_key_file());
    signed_update.signature = encode(signer.signature_file(payload, prehashed));
    Result<UpdateFile> file = download_update(signed_update, {}, {});
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->size(), payload.size());
    Result<MappedFile> mapped = file->map();
    ASSERT_TRUE(mapped.ok()) << mapped.error();
    EXPECT_TRUE(mapped->view() == payload);
    EXPECT_EQ(entries(), std::vector<std::string>{"Kestrelbox.AppImage"});

    signed_update.signature = encode(signer.signature_file(payload + "x", prehashed));
    Result<UpdateFile> refused = download_update(signed_update, {}, {});
    EXPECT_EQ(refused.ok() ? "" : refused.error(), "The signature verification failed");
    EXPECT_EQ(entries(), std::vector<std::string>{"Kestrelbox.AppImage"});
  }
}

TEST_F(UpdaterDownload, AServerThatStallsMidBodyEndsAtTheTimeout) {
  // The second part is never released: the body stops after the first.
  server_.answer("/stalled", {200, {}, {std::string(600, 'a'), std::string(400, 'b')}, true, true});
  AvailableUpdate stalled = update("/stalled");
  stalled.timeout = std::chrono::milliseconds(500);
  std::vector<std::size_t> chunks;
  int finished = 0;
  Result<UpdateFile> bytes = download_update(
      stalled, [&](std::size_t length, std::optional<std::uint64_t>) { chunks.push_back(length); },
      [&] { ++finished; });
  ASSERT_FALSE(bytes.ok());
  EXPECT_NE(bytes.error().find("timed out"), std::string::npos) << bytes.error();
  EXPECT_EQ(chunks, std::vector<std::size_t>{600});
  EXPECT_EQ(finished, 0);
}

TEST_F(UpdaterDownload, AnUnsuccessfulStatusCallsNoCallback) {
  Seen seen;
  EXPECT_EQ(download("/gone", seen).error(),
            "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(seen.chunks.empty());
  EXPECT_EQ(seen.finished, 0);
}

TEST_F(UpdaterDownload, AFileLargerThanTheBoundIsRefusedAsItArrives) {
  const std::vector<std::string> parts = {std::string(600, 'a'), std::string(400, 'b')};
  server_.answer("/sized", {200, {}, parts});
  server_.answer("/unsized", {200, {}, parts, false});
  for (const char* path : {"/sized", "/unsized"}) {
    std::size_t received = 0;
    int finished = 0;
    Result<UpdateFile> bytes = download_update(
        update(path), [&](std::size_t length, std::optional<std::uint64_t>) { received += length; },
        [&] { ++finished; }, 800);
    ASSERT_FALSE(bytes.ok()) << path;
    EXPECT_EQ(bytes.error(),
              "error reading response body: the update file is larger than 800 bytes");
    EXPECT_LE(received, 800u) << path;
    EXPECT_EQ(finished, 0) << path;
  }
  // A declared size over the bound is refused before any chunk.
  std::size_t chunks = 0;
  EXPECT_FALSE(download_update(
                   update("/sized"), [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; },
                   [] {}, 999)
                   .ok());
  EXPECT_EQ(chunks, 0u);
}

TEST_F(UpdaterDownload, AThrowingCallbackEndsTheDownloadWithAnError) {
  server_.answer("/file", {200, {}, {std::string(600, 'a')}});
  const struct {
    std::function<void()> fail;
    const char* text;
  } cases[] = {{[] { throw std::bad_alloc(); }, "error reading response body: out of memory"},
               {[] { throw std::runtime_error("broken"); },
                "error reading response body: the body could not be handled"}};
  for (const auto& c : cases) {
    int finished = 0;
    Result<UpdateFile> bytes = download_update(
        update("/file"), [&](std::size_t, std::optional<std::uint64_t>) { c.fail(); },
        [&] { ++finished; });
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), c.text);
    EXPECT_EQ(finished, 0);
  }
}

// The plain-HTTP server above and an HTTPS server with the development certificate.
class UpdaterTransport : public ::testing::Test {
 protected:
  Result<std::optional<AvailableUpdate>> check(const std::string& endpoint, bool insecure) {
    UpdaterSettings given = settings({endpoint});
    given.dangerous_insecure_transport = insecure;
    UpdaterIdentity running = identity();
    running.extra_ca_file = HttpTestServer::certificate_file();
    Result<ConfiguredUpdater> updater = build_updater(given, running);
    if (!updater) return Error{updater.error()};
    return check_for_update(*updater);
  }
  ScriptedResponse redirect_to(const std::string& url) { return {302, {{"Location", url}}, {}}; }
  ScriptedResponse manifest_for(const std::string& download_url) {
    return {200, {}, {manifest_with({{"url", download_url}}).dump()}};
  }

  HttpTestServer plain_;
  HttpTestServer tls_{HttpTestServer::Transport::tls};
};

TEST_F(UpdaterTransport, RedirectsAreFollowedOnlyToHttps) {
  plain_.answer("/latest.json", manifest_for("https://dl.example/app"));
  tls_.answer("/latest.json", manifest_for("https://dl.example/app"));
  tls_.answer("/to-plain", redirect_to(plain_.url("/latest.json")));
  tls_.answer("/to-tls", redirect_to(tls_.url("/latest.json")));

  Result<std::optional<AvailableUpdate>> secure = check(tls_.url("/to-tls"), false);
  ASSERT_TRUE(secure.ok()) << secure.error();
  EXPECT_TRUE(secure->has_value());

  Result<std::optional<AvailableUpdate>> refused = check(tls_.url("/to-plain"), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "error following redirect for url (" + tls_.url("/to-plain") +
                                 "): the redirect to " + plain_.url("/latest.json") +
                                 " does not use a secure protocol like `https`");
  EXPECT_TRUE(plain_.requests().empty());

  // The insecure-transport setting lets plain HTTP into the chain.
  Result<std::optional<AvailableUpdate>> allowed = check(tls_.url("/to-plain"), true);
  ASSERT_TRUE(allowed.ok()) << allowed.error();
  EXPECT_EQ(plain_.requests().size(), 1u);
}

TEST_F(UpdaterTransport, ThePlainHttpDownloadUrlNeedsTheInsecureTransportSetting) {
  tls_.answer("/latest.json", manifest_for(plain_.url("/app.AppImage")));
  plain_.answer("/app.AppImage", {200, {}, {"image"}});
  for (const bool insecure : {false, true}) {
    Result<std::optional<AvailableUpdate>> found = check(tls_.url("/latest.json"), insecure);
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    std::size_t chunks = 0;
    Result<UpdateFile> bytes = download_update(
        **found, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; }, [] {});
    ASSERT_FALSE(bytes.ok());
    if (insecure) {
      // Fetched in full, then refused by the placeholder key.
      EXPECT_EQ(chunks, 1u);
      EXPECT_EQ(bytes.error().rfind("Invalid symbol", 0), 0u) << bytes.error();
      EXPECT_EQ(plain_.requests().size(), 1u);
    } else {
      EXPECT_EQ(bytes.error(), "The update download URL must use a secure protocol like `https`.");
      EXPECT_EQ(chunks, 0u);
      EXPECT_TRUE(plain_.requests().empty());
    }
  }
}

}  // namespace
}  // namespace kestrelbox
