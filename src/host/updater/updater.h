#pragma once
// The updater's three steps: ask the update endpoint for a manifest, download the package it names
// and verify its signature, install a verified package.
//
// Blocking; runs on a worker thread. Every failure is a user-facing text; a failure never touches
// the installed program.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http_client.h"
#include "platform/package_install.h"

namespace tq::updater {

// The key text of a build that carries no update key: nothing can be verified, so nothing installs.
inline constexpr const char* kPlaceholderPublicKey = "YOUR_PUBLIC_KEY_HERE";
inline constexpr const char* kNoUpdateKey =
    "This build has no update key, so updates cannot be verified and none is installed";

// False for the placeholder (or no key at all).
[[nodiscard]] bool has_update_key(const std::string& public_key);

// The largest package that is downloaded. Its address comes from a manifest that nothing signs, so
// any https host may answer it, and the package is held in memory until it is installed.
inline constexpr std::uint64_t kPackageLimit = 512ull * 1024 * 1024;
// A package transfer that delivers nothing for this long is given up, as a model download is...
inline constexpr std::chrono::seconds kPackageStallLimit{60};
// ...and so is one that delivers fewer than this many bytes in as long.
inline constexpr std::uint64_t kPackageLowSpeedBytes = 1000;

// The package request's client: no limit on the whole transfer, which may take as long as a slow
// line needs, but kPackageStallLimit on one that delivers nothing or fewer than
// kPackageLowSpeedBytes in that time.
[[nodiscard]] http::ClientOptions default_package_client();

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // tried in order, each with the three placeholders
    std::string public_key;              // minisign public key text, or the placeholder
    std::string current_version;
    std::string target;                   // {{target}}
    std::string arch;                     // {{arch}}
    http::ClientOptions check_client;                                // the manifest request
    http::ClientOptions download_client = default_package_client();  // the package request
    std::uint64_t package_limit = kPackageLimit;                     // larger packages are refused
};

// The update a manifest offers this platform.
struct Update {
    std::string current_version;
    std::string version;
    std::optional<std::string> date;  // the manifest's "pub_date"
    std::optional<std::string> body;  // the manifest's "notes"
    nlohmann::json raw_json;          // the whole manifest
    std::string download_url;
    std::string signature;
};

// What the download reports as it goes, in order: started once (with the declared length, if any),
// progress for each piece of the body, finished once the whole package has arrived and verified.
struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// Asks each endpoint in turn until one answers. An answer of 204, or a manifest whose version is not
// newer than the current one, means no update. When no endpoint answers, the last failure is
// returned. A manifest that is not JSON, has no entry for this platform or names a package that is
// not https is refused.
[[nodiscard]] std::expected<std::optional<Update>, std::string> check_for_update(
    const UpdaterSettings& settings);

// Downloads the package and verifies it with the settings' public key; answers the verified bytes.
// Refused without a key (kNoUpdateKey, before any request), and when the answer is not 200, the body
// is cut short or shorter than its declared length, nothing arrives within the client's stall limit
// (or too little within its low-speed window), the package is larger than the settings' package_limit (a declared length is refused before any
// byte is kept, a body without one once it passes the limit), or the signature does not verify.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> download_update(
    const UpdaterSettings& settings, const Update& update, const DownloadEvents& events);

// Verifies the package again with the settings' key and only then installs it (see
// platform::install_package). Refused without a key, with nothing run.
[[nodiscard]] std::expected<void, std::string> install_update(const UpdaterSettings& settings,
                                                              const Update& update,
                                                              const std::vector<std::uint8_t>& package,
                                                              const platform::PackageInstall& install);

}  // namespace tq::updater
