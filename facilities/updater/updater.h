#pragma once
// The updater: its settings block, the updater configured for one check, the check against
// the endpoints and the download of an available update.
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/config.h"
#include "facilities/updater/http_client.h"
#include "facilities/updater/update_file.h"
#include "facilities/updater/version.h"

namespace kestrelbox {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // normalised URLs
  std::string pubkey;
  bool dangerous_insecure_transport = false;
};

// The compiled-in settings as the `updater` block they stand for.
nlohmann::json updater_settings_block(const UpdaterConfig& config);

// The `updater` settings block; the reason names what is wrong with it.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& block);

// What a page command may set for one check.
struct CheckOptions {
  HttpHeaders headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

// The running program as the updater sees it.
struct UpdaterIdentity {
  std::string version;         // SemVer text
  std::string product_name;    // the application name
  std::string install_target;  // $APPIMAGE, else the executable; empty when unknown
  std::string extra_ca_file;   // development builds only
};

struct ConfiguredUpdater {
  std::vector<std::string> endpoints;
  Version current_version;
  std::string app_name;
  std::string os_name = "linux";
  std::string arch_name = "x86_64";
  std::string platform_key = "linux-x86_64";
  HttpHeaders headers;
  std::optional<std::string> proxy;
  std::optional<std::chrono::milliseconds> timeout;
  bool allow_downgrades = false;
  std::string install_target;
  std::string pubkey;
  std::string extra_ca_file;
  bool allow_insecure_transport = false;  // the settings' flag: plain http besides https
  std::shared_ptr<const std::atomic<bool>> quitting;  // ends the transfers once set
};

Result<ConfiguredUpdater> build_updater(const UpdaterSettings& settings,
                                        const UpdaterIdentity& identity,
                                        const CheckOptions& options = {});

// The endpoint with the version, target and architecture put in its placeholders.
Result<std::string> endpoint_request_url(const std::string& endpoint,
                                         const ConfiguredUpdater& updater);

struct AvailableUpdate {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  nlohmann::json raw_manifest;
  std::string download_url;
  std::string signature;
  std::string os_name;
  std::string app_name;
  std::string install_target;
  HttpHeaders headers;
  std::optional<std::string> proxy;
  std::optional<std::chrono::milliseconds> timeout;  // none after a check
  std::string pubkey;
  std::string extra_ca_file;
  bool allow_insecure_transport = false;
  std::shared_ptr<const std::atomic<bool>> quitting;
};

// Bounds far above any real manifest or release: a larger body is refused as it arrives.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{1} << 30;

// None when there is no newer version (or the endpoint answered 204).
Result<std::optional<AvailableUpdate>> check_for_update(
    const ConfiguredUpdater& updater, std::uint64_t max_manifest_bytes = kMaxManifestBytes);

// Chunk length and total size (absent without a usable Content-Length).
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

// The whole file, streamed to disk (download_folders of the update's target) and hashed as it
// arrives, then verified against the settings' key; `on_finish` runs before verification.
Result<UpdateFile> download_update(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                   const std::function<void()>& on_finish,
                                   std::uint64_t max_bytes = kMaxUpdateBytes);

// Gives SSL_CERT_FILE and SSL_CERT_DIR their defaults when unset, for this process and every
// child it starts. Call before other threads exist.
void set_certificate_location_defaults();

}  // namespace kestrelbox
