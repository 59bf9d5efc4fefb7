#pragma once
// The "updater" plug-in: the page checks for an update, downloads it and installs it.
//
// Commands, as the page calls them ("plugin:updater|<command>"), each with one JSON object of
// arguments; every answer comes from a worker task, so a slow server never holds up other commands:
// - check {}: null when there is no update, else the update
//   {"rid": n, "currentVersion", "version", "date": text|null, "body": text|null, "rawJson": {...}};
//   rid names the update in the calls below until a later check finds an update (which replaces it).
// - download {rid, onEvent: channel}: fetches and verifies the package and keeps it with the update
//   until it is installed or an install of it fails; answers null. The channel receives {"event":"Started","data":{"contentLength":n|null}}, then
//   {"event":"Progress","data":{"chunkLength":n}} per piece, then {"event":"Finished"} once the
//   package has arrived and its signature verified.
// - install {rid}: installs the package the download kept (verified again first); on success the
//   program restarts or ends, so the call is not answered.
// - download_and_install {rid, onEvent}: both in one step.
// The endpoints and the public key come from the packaged configuration's "updater" object
// ("endpoints", "pubkey"), the current version from its package information. Failures reject the
// call with the updater's text.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "common/http_client.h"
#include "host/plugin.h"
#include "host/updater/updater.h"
#include "platform/package_install.h"

namespace tq::updater {

struct UpdaterPluginOptions {
    http::ClientOptions check_client{std::chrono::seconds(30), std::nullopt};
    // No total limit (a package may take long on a slow line), but one on a transfer that stalls.
    http::ClientOptions download_client = default_package_client();
    std::uint64_t package_limit = kPackageLimit;
    // Where a package goes and how the program hands over to it; asked for at install time.
    std::function<std::expected<platform::PackageInstall, std::string>()> install =
        platform::default_package_install;
};

[[nodiscard]] std::unique_ptr<host::Plugin> make_updater_plugin(UpdaterPluginOptions options);

}  // namespace tq::updater
