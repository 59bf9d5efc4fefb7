/*
 * Implements the three updater steps on top of the HTTP client, the manifest parser, version
 * comparison and minisign verification. check_for_update tries each filled-in endpoint through
 * check_endpoint, which streams the manifest into memory under a size cap and compares versions.
 * download_update streams the package under settings.package_limit and verifies its signature
 * before answering the bytes. install_update verifies the same bytes again and only then hands
 * them to the platform installer.
 */
#include "host/updater/updater.h"

#include "host/updater/minisign.h"
#include "host/updater/semantic_version.h"
#include "host/updater/update_manifest.h"

namespace tq::updater {
namespace {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kManifestLimit = 1024 * 1024;

// "512 MiB" for whole mebibytes, else the bytes.
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // Whole mebibytes only: 536870912 gives "512 MiB", while 1000 or 0 give "1000 bytes" or "0
    // bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string status_text(long status) {
    return std::to_string(status) + " " + std::string(http::reason_phrase(status));
}

// Parses the key, then the signature, then verifies; the first step that fails supplies the text.
std::expected<void, std::string> verify_package(const std::string& public_key,
                                                const std::string& signature_text,
                                                const std::vector<std::uint8_t>& package) {
    auto key = parse_minisign_public_key(public_key);
    if (!key) return std::unexpected(key.error());
    auto signature = parse_minisign_signature(signature_text);
    if (!signature) return std::unexpected(signature.error());
    return verify_minisign(*key, *signature, package);
}

// One endpoint: nothing on 204, the manifest's update when it is newer, else nothing.
std::expected<std::optional<Update>, std::string> check_endpoint(const UpdaterSettings& settings,
                                                                 const std::string& url) {
    // The prefix test here is exact and case-sensitive.
    if (!url.starts_with("https://")) return std::unexpected("the update endpoint is not https: " + url);
    auto client = http::HttpClient::create(settings.check_client);
    if (!client) return std::unexpected(client.error());

    long status = 0;
    std::string body;
    bool too_large = false;
    http::StreamHandlers handlers;
    // The status is only recorded and the body is accepted whatever it is, so a non-200 status is
    // judged after the transfer.
    handlers.on_response = [&](long answered, std::optional<std::uint64_t>) {
        status = answered;
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        // Returning false asks the client to stop, and too_large records why.
        if (body.size() + piece.size() > kManifestLimit) {
            too_large = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    if (auto got = client->get_streamed(url, handlers); !got) {
        return std::unexpected("the update check failed: " + got.error().text);
    }
    // Consulted only once the transfer itself reported success.
    if (too_large) return std::unexpected(std::string("the update manifest is larger than 1 MiB"));
    // 204 means no update, whatever the body holds.
    if (status == 204) return std::optional<Update>{};
    if (status != 200)
        return std::unexpected("the update check failed: the server answered " + status_text(status));

    const std::string platform = settings.target + "-" + settings.arch;
    auto manifest = parse_update_manifest(body, platform);
    if (!manifest) return std::unexpected(manifest.error());
    auto current = parse_semantic_version(settings.current_version);
    if (!current) return std::unexpected("the program's version " + current.error());
    auto offered = parse_semantic_version(manifest->version);  // checked by the parser
    // Only a strictly newer version is offered. An equal or older version answers no update, and
    // so does an offered version that fails to parse a second time.
    if (!offered || compare_precedence(*offered, *current) <= 0) return std::optional<Update>{};

    return std::optional<Update>(Update{settings.current_version, std::move(manifest->version),
                                        std::move(manifest->pub_date), std::move(manifest->notes),
                                        std::move(manifest->raw), std::move(manifest->url),
                                        std::move(manifest->signature)});
}

}  // namespace

http::ClientOptions default_package_client() {
    http::ClientOptions options;
    options.total_timeout = std::chrono::milliseconds::zero();
    options.stall_timeout = kPackageStallLimit;
    options.low_speed_bytes = kPackageLowSpeedBytes;
    // The low-speed window equals the stall limit, so fewer than 1000 bytes within 60 seconds ends
    // the transfer.
    options.low_speed_window = kPackageStallLimit;
    return options;
}

bool has_update_key(const std::string& public_key) {
    // Any other non-empty text counts as a key here even if it does not parse; that surfaces later
    // as a verification failure.
    return !public_key.empty() && public_key != kPlaceholderPublicKey;
}

std::expected<std::optional<Update>, std::string> check_for_update(const UpdaterSettings& settings) {
    if (settings.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
    std::string last_failure;
    // Endpoints are tried in order. An answer, including "no update", stops the loop, and only
    // failures move on. The list is non-empty, so last_failure is set whenever the loop ends.
    for (const std::string& endpoint : settings.endpoints) {
        auto answer = check_endpoint(
            settings, fill_endpoint(endpoint, settings.target, settings.arch, settings.current_version));
        if (answer) return answer;
        last_failure = std::move(answer.error());
    }
    return std::unexpected(last_failure);
}

std::expected<std::vector<std::uint8_t>, std::string> download_update(const UpdaterSettings& settings,
                                                                      const Update& update,
                                                                      const DownloadEvents& events) {
    // Checked before the client is created, so a build without a key makes no request.
    if (!has_update_key(settings.public_key)) return std::unexpected(std::string(kNoUpdateKey));
    auto client = http::HttpClient::create(settings.download_client);
    if (!client) return std::unexpected(client.error());

    const std::uint64_t limit = settings.package_limit;
    // Built once up front so that the declared-length refusal and the streamed-size refusal give
    // the same text.
    const std::string too_large =
        "the update package is larger than " + size_text(limit) + ", so it is not downloaded";
    long status = 0;
    std::optional<std::uint64_t> declared;
    std::vector<std::uint8_t> package;
    bool over_limit = false;
    http::StreamHandlers handlers;
    handlers.on_response = [&](long answered, std::optional<std::uint64_t> length) {
        status = answered;
        declared = length;
        // A non-200 answer stops the transfer before any of its body is kept; the status is turned
        // into a failure after the transfer ends.
        if (status != 200) return false;
        // Refused before anything is set aside for it: the length is the host's word, not a fact.
        if (length && *length > limit) {
            over_limit = true;
            return false;
        }
        // The reservation happens only after the length passed the limit check, so at most
        // package_limit bytes are set aside.
        if (length) package.reserve(static_cast<std::size_t>(*length));
        if (events.started) events.started(length);
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        // Written as a subtraction so it cannot overflow: package.size() never exceeds limit, so
        // limit - package.size() never wraps. With limit 100 and 90 bytes kept, an 11-byte piece
        // is refused.
        if (piece.size() > limit - package.size()) {
            over_limit = true;
            return false;
        }
        package.insert(package.end(), piece.begin(), piece.end());
        if (events.progress) events.progress(piece.size());
        return true;
    };
    auto got = client->get_streamed(update.download_url, handlers);
    // A stalled transfer gets advice to retry added to the client's text.
    if (!got && got.error().where == http::StreamFailure::Stalled) {
        return std::unexpected("the update download failed: " + got.error().text +
                               ". Check your connection and try again.");
    }
    if (!got) return std::unexpected("the update download failed: " + got.error().text);
    if (over_limit) return std::unexpected(too_large);
    if (status != 200) {
        return std::unexpected("the update download failed: the server answered " + status_text(status));
    }
    // A declared length that differs from what arrived is refused, even though every piece was
    // accepted.
    if (declared && package.size() != *declared) {
        return std::unexpected("the update download was cut short: " + std::to_string(package.size()) +
                               " of " + std::to_string(*declared) + " bytes arrived");
    }
    if (auto verified = verify_package(settings.public_key, update.signature, package); !verified) {
        return std::unexpected(verified.error());
    }
    // finished fires only after the signature verified.
    if (events.finished) events.finished();
    return package;
}

std::expected<void, std::string> install_update(const UpdaterSettings& settings, const Update& update,
                                                const std::vector<std::uint8_t>& package,
                                                const platform::PackageInstall& install) {
    if (!has_update_key(settings.public_key)) return std::unexpected(std::string(kNoUpdateKey));
    // Verified again because the bytes were held in memory since the download, so install_package
    // is handed only bytes that verified here.
    if (auto verified = verify_package(settings.public_key, update.signature, package); !verified) {
        return std::unexpected(verified.error());
    }
    return platform::install_package(package, install);
}

}  // namespace tq::updater
