/*
 * Turns a settings block into a configured updater, asks its endpoints for a release manifest, and
 * downloads and verifies the file that manifest offers. The steps hand their data on by value:
 * parsed settings and the program's identity become a `ConfiguredUpdater`, a check turns that into
 * an `AvailableUpdate`, and the download works from the latter alone. Failures travel as error
 * texts, while a check that finds nothing to install succeeds with an empty optional. The flag for
 * insecure transport is carried from the settings to both kinds of request, and `quitting` is
 * shared by pointer from the updater onward.
 */
#include "facilities/updater/updater.h"

#include <glib.h>

#include "bridge/json_depth.h"
#include "facilities/updater/manifest.h"
#include "facilities/updater/signature.h"
#include "facilities/updater/url.h"

namespace kestrelbox {
namespace {

using json = nlohmann::json;

// Two spellings of one field; a block with both is refused as a duplicate even when their values
// agree.
constexpr const char* kInsecureKey = "dangerousInsecureTransportProtocol";
constexpr const char* kInsecureKeyKebab = "dangerous-insecure-transport-protocol";

std::string json_type(const json& value) {
  if (value.is_string()) return "string " + value.dump();
  if (value.is_boolean()) return "boolean `" + value.dump() + "`";
  if (value.is_number()) return "number `" + value.dump() + "`";
  if (value.is_array()) return "sequence";
  if (value.is_null()) return "null";
  return "map";
}

// A number 5 where a string belongs gives "invalid type: number `5`, expected a string".
Error invalid_type(const json& value, const char* expected) {
  return Error{"invalid type: " + json_type(value) + ", expected " + expected};
}

// Header names compare without regard to case, so a caller's `accept` also keeps the default
// `Accept` from being added.
bool has_header(const HttpHeaders& headers, const char* name) {
  for (const auto& [key, value] : headers) {
    if (g_ascii_strcasecmp(key.c_str(), name) == 0) return true;
  }
  return false;
}

HttpOptions http_options(const std::string& version, const HttpHeaders& headers,
                         const std::optional<std::string>& proxy,
                         std::optional<std::chrono::milliseconds> timeout,
                         const std::string& extra_ca_file, bool allow_plain_http,
                         std::shared_ptr<const std::atomic<bool>> quitting) {
  return {.user_agent = "kestrelbox-updater/" + version,
          .headers = headers,
          .proxy = proxy,
          .timeout = timeout,
          .extra_ca_file = extra_ca_file,
          .allow_plain_http = allow_plain_http,
          .stop = std::move(quitting)};
}

// A placeholder's value stays one path segment or query value: control bytes, non-ASCII bytes
// and every character that could end or rewrite its part of the URL are encoded, "+" included.
std::string encode_placeholder(const std::string& value) {
  return percent_encode(value, [](unsigned char c) {
    return std::string_view(" \"#$%&+,/:;<=>?@[\\]^`{|}").find(static_cast<char>(c)) !=
           std::string_view::npos;
  });
}

void replace_all(std::string& text, const std::string& pattern, const std::string& value) {
  // The search resumes behind the inserted value, so a value that contains the pattern isn't
  // replaced again and the loop ends. The pattern must not be empty: it would match at every
  // position without end.
  for (std::size_t at = text.find(pattern); at != std::string::npos;
       at = text.find(pattern, at + value.size())) {
    text.replace(at, pattern.size(), value);
  }
}

}  // namespace

// Has no key for insecure transport, so parsing this block leaves that flag false. `active` is
// written here but not read by `parse_updater_settings`.
json updater_settings_block(const UpdaterConfig& config) {
  return {{"endpoints", config.endpoints}, {"pubkey", config.pubkey}, {"active", config.active}};
}

Result<UpdaterSettings> parse_updater_settings(const json& block) {
  if (!block.is_object()) return invalid_type(block, "struct Config");
  if (block.contains(kInsecureKey) && block.contains(kInsecureKeyKebab))
    return Error{std::string("duplicate field `") + kInsecureKey + "`"};
  UpdaterSettings settings;
  // With neither spelling present this names the kebab one, the test below fails and the flag
  // keeps its default of false.
  const char* insecure_key = block.contains(kInsecureKey) ? kInsecureKey : kInsecureKeyKebab;
  if (block.contains(insecure_key)) {
    if (!block[insecure_key].is_boolean()) return invalid_type(block[insecure_key], "a boolean");
    // Read before the endpoints, because their scheme test depends on it.
    settings.dangerous_insecure_transport = block[insecure_key].get<bool>();
  }
  if (block.contains("endpoints")) {
    const json& endpoints = block["endpoints"];
    if (!endpoints.is_array()) return invalid_type(endpoints, "a sequence");
    for (const json& endpoint : endpoints) {
      if (!endpoint.is_string()) return invalid_type(endpoint, "a string");
      // The scheme is tested on the normalised URL, which is also the one stored. One bad endpoint
      // rejects the whole block.
      Result<std::string> url = normalize_url(endpoint.get<std::string>());
      if (!url) return Error{url.error()};
      if (!settings.dangerous_insecure_transport && url_scheme(*url) != "https") {
        return Error{"The configured updater endpoint must use a secure protocol like `https`."};
      }
      settings.endpoints.push_back(*url);
    }
  }
  // A missing key is an error here, whereas missing endpoints pass and are refused later by
  // `build_updater`.
  if (!block.contains("pubkey")) return Error{"missing field `pubkey`"};
  if (!block["pubkey"].is_string()) return invalid_type(block["pubkey"], "a string");
  settings.pubkey = block["pubkey"].get<std::string>();
  // Checked for its type alone; the content is not kept.
  if (block.contains("windows") && !block["windows"].is_object() && !block["windows"].is_null())
    return invalid_type(block["windows"], "struct WindowsConfig");
  return settings;
}

Result<ConfiguredUpdater> build_updater(const UpdaterSettings& settings,
                                        const UpdaterIdentity& identity,
                                        const CheckOptions& options) {
  if (settings.endpoints.empty()) return Error{"Updater does not have any endpoints set."};
  // Refused before any request is made, since `download_update` derives its folders from this
  // path.
  if (identity.install_target.empty())
    return Error{"the path of the running executable cannot be determined"};
  Result<Version> current = parse_version(identity.version);
  if (!current) return Error{current.error()};
  ConfiguredUpdater updater;
  updater.endpoints = settings.endpoints;
  updater.current_version = *current;
  updater.app_name = identity.product_name;
  // One override serves two purposes: `os_name` fills the `target` placeholder, and `platform_key`
  // picks the manifest entry. Without it they differ, `linux` and `linux-x86_64`. `arch_name`
  // keeps its default either way.
  if (options.target) {
    updater.os_name = *options.target;
    updater.platform_key = *options.target;
  }
  for (const auto& [name, value] : options.headers) {
    // A bad header fails here, with its own message, instead of in the middle of a check.
    if (Status valid = check_http_header(name, value); !valid) return Error{valid.error()};
  }
  updater.headers = options.headers;
  if (options.proxy) {
    Result<std::string> proxy = normalize_url(*options.proxy);
    if (!proxy) return Error{proxy.error()};
    updater.proxy = *proxy;
  }
  updater.timeout = options.timeout;
  updater.allow_downgrades = options.allow_downgrades;
  updater.install_target = identity.install_target;
  updater.pubkey = settings.pubkey;
  updater.extra_ca_file = identity.extra_ca_file;
  updater.allow_insecure_transport = settings.dangerous_insecure_transport;
  // `quitting` is still null at this point; a caller that wants to stop transfers sets it on the
  // result.
  return updater;
}

Result<std::string> endpoint_request_url(const std::string& endpoint,
                                         const ConfiguredUpdater& updater) {
  Result<std::string> normalized = normalize_url(endpoint);
  if (!normalized) return normalized;
  std::string url = *normalized;
  const std::string version = encode_placeholder(version_text(updater.current_version));
  const std::string target = encode_placeholder(updater.os_name);
  const std::string arch = encode_placeholder(updater.arch_name);
  // Normalising may have encoded the braces, so each placeholder is replaced in both spellings.
  // With the defaults, `/{{target}}/{{arch}}` becomes `/linux/x86_64`.
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", target);
  replace_all(url, "%7B%7Barch%7D%7D", arch);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  // Normalised once more, so that the URL is checked again with the values in it.
  return normalize_url(url);
}

Result<std::optional<AvailableUpdate>> check_for_update(const ConfiguredUpdater& updater,
                                                        std::uint64_t max_manifest_bytes) {
  HttpHeaders headers = updater.headers;
  // Added to a local copy; `updater.headers` stays as the caller gave it.
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");
  const HttpOptions options =
      http_options(version_text(updater.current_version), headers, updater.proxy, updater.timeout,
                   updater.extra_ca_file, updater.allow_insecure_transport, updater.quitting);

  // The last transport or decoding failure, kept while further endpoints are tried. If the first
  // endpoint can't be reached and the second answers 404, the first one's error is reported; if
  // both answer 404, nothing is remembered and the general message at the end is used.
  std::optional<std::string> remembered_error;
  std::optional<ReleaseManifest> manifest;
  json raw;
  for (const std::string& endpoint : updater.endpoints) {
    Result<std::string> url = endpoint_request_url(endpoint, updater);
    // A URL that can't be built ends the check; the remaining endpoints are not tried.
    if (!url) return Error{url.error()};
    std::string body;
    // A refusal by the callback and a failed transfer both come back as a failed response; this
    // flag tells them apart, because the first ends the check and the second moves on to the next
    // endpoint.
    bool body_refused = false;
    Result<FetchedResponse> response = http_get(
        *url, options,
        [&](std::string_view chunk, const std::optional<std::string>& content_length) -> Status {
          // Counts the new chunk before it is appended, so a refused chunk never enters `body`.
          Status fits = check_body_size(body.size() + chunk.size(), content_length,
                                        max_manifest_bytes, "the manifest");
          if (!fits) {
            body_refused = true;
            return fits;
          }
          body.append(chunk);
          return {};
        });
    // A body that cannot be read ends the check, like one that cannot be parsed.
    if (!response && body_refused) return Error{response.error()};
    if (!response) {
      remembered_error = response.error();
      continue;
    }
    // Tested ahead of the range below, which includes 204: its body is empty and would fail as
    // JSON.
    if (response->status == 204) return std::optional<AvailableUpdate>{};
    // Another status moves on without leaving an error, and without clearing an earlier one.
    if (response->status < 200 || response->status >= 300) continue;
    if (Status depth = check_json_depth(body); !depth) {
      return Error{"error decoding response body: " + depth.error()};
    }
    // With exceptions off, malformed text gives a discarded value instead of a throw.
    raw = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (raw.is_discarded()) {
      return Error{"error decoding response body: the body of " + *url + " is not JSON"};
    }
    Result<ReleaseManifest> decoded = decode_release_manifest(raw);
    if (!decoded) {
      remembered_error = decoded.error();
      continue;
    }
    // Without this, a failure of an earlier endpoint would be returned below although this one
    // answered properly.
    remembered_error.reset();
    manifest = std::move(*decoded);
    break;
  }
  if (remembered_error) return Error{*remembered_error};
  if (!manifest) return Error{"Could not fetch a valid release JSON from the remote"};
  // Comes before the platform lookup, so a manifest that lacks this platform is an error only when
  // its version would be offered.
  if (!offers_update(updater.current_version, manifest->version, updater.allow_downgrades))
    return std::optional<AvailableUpdate>{};
  Result<PlatformEntry> entry = platform_entry(*manifest, updater.platform_key);
  if (!entry) return Error{entry.error()};

  AvailableUpdate update;
  update.version = version_text(manifest->version);
  update.current_version = version_text(updater.current_version);
  update.date = manifest->pub_date;
  update.notes = manifest->notes;
  // Belongs to the same endpoint as `manifest`, because the loop stops at the first manifest that
  // decodes.
  update.raw_manifest = std::move(raw);
  update.download_url = entry->url;
  update.signature = entry->signature;
  update.os_name = updater.os_name;
  update.app_name = updater.app_name;
  update.install_target = updater.install_target;
  // The caller's headers, not the local copy with its JSON `Accept`: otherwise `download_update`
  // would find that header present and not ask for `application/octet-stream`.
  update.headers = updater.headers;
  update.proxy = updater.proxy;
  update.pubkey = updater.pubkey;
  update.extra_ca_file = updater.extra_ca_file;
  update.allow_insecure_transport = updater.allow_insecure_transport;
  update.quitting = updater.quitting;
  return std::optional<AvailableUpdate>(std::move(update));
}

Result<UpdateFile> download_update(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                   const std::function<void()>& on_finish,
                                   std::uint64_t max_bytes) {
  const std::string scheme = url_scheme(update.download_url);
  // The manifest chose this URL, so its scheme is tested separately from the endpoint's. The flag
  // admits `http` and nothing else besides `https`.
  if (scheme != "https" && !(scheme == "http" && update.allow_insecure_transport))
    return Error{"The update download URL must use a secure protocol like `https`."};
  HttpHeaders headers = update.headers;
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");
  const HttpOptions options =
      http_options(update.current_version, headers, update.proxy, update.timeout,
                   update.extra_ca_file, update.allow_insecure_transport, update.quitting);
  // Made before the request, so having nowhere to store the file shows up before anything is
  // transferred.
  Result<UpdateFile> file = UpdateFile::create(download_folders(update.install_target));
  if (!file) return file;
  UpdateDigest digest;
  Result<FetchedResponse> response = http_get(
      update.download_url, options,
      [&](std::string_view chunk, const std::optional<std::string>& content_length) -> Status {
        // The size is tested as it would be after this chunk: 90 bytes stored and 20 arriving
        // count as 110, before any of the 20 is written.
        Status fits = check_body_size(file->size() + chunk.size(), content_length, max_bytes,
                                      "the update file");
        if (!fits) return fits;
        const std::optional<std::uint64_t> total =
            content_length ? parse_content_length(*content_length) : std::nullopt;
        // Runs before the chunk is stored, so the reported progress can include a chunk whose
        // write then fails.
        if (on_chunk) on_chunk(chunk.size(), total);
        if (Status written = file->append(chunk); !written) return written;
        // Added after the append succeeds and in the same order, so the digest covers exactly the
        // bytes in the file.
        digest.add(chunk);
        return {};
      });
  // On this and the later error returns `file` is destroyed, and the stored bytes go with it.
  if (!response) return Error{response.error()};
  if (response->status < 200 || response->status >= 300) {
    return Error{"`Download request failed with status: " + status_text(response->status) + "`"};
  }
  if (on_finish) on_finish();
  // A legacy signature covers the bytes themselves: they are read through a mapping of the file.
  std::optional<MappedFile> mapping;
  const SignedContent content{
      .size = file->size(), .digest = digest.finish(), .whole = [&]() -> Result<std::string_view> {
        Result<MappedFile> mapped = file->map();
        if (!mapped) return Error{mapped.error()};
        // Moved into the outer `mapping`, because the returned view points into it: `mapped` ends
        // with this call, and its destructor would unmap the pages while the verification still
        // reads them.
        return mapping.emplace(std::move(*mapped)).view();
      }};
  // The file reaches the caller only past this test. `on_finish` has already run by then, so it
  // signals the end of the transfer, not a usable update.
  if (Status verified = verify_update_signature(content, update.pubkey, update.signature);
      !verified)
    return Error{verified.error()};
  return file;
}

void set_certificate_location_defaults() {
  // FALSE is the overwrite argument: a value already in the environment stays, separately for each
  // variable.
  g_setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", FALSE);
  g_setenv("SSL_CERT_DIR", "/etc/ssl/certs", FALSE);
}

}  // namespace kestrelbox
