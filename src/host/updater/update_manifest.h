#pragma once
// The update endpoint's URL and the manifest it answers. Pure logic, no I/O.
//
// The manifest is the usual updater form: {"version", "notes", "pub_date", "platforms": {"<target>-
// <arch>": {"url", "signature"}, ...}}, where "signature" is the package's minisign signature (the
// ".minisig" text or its base64) and "url" an https address of the package.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tq::updater {

// The operating system and processor names that fill {{target}} and {{arch}}, and that name the
// manifest's platform entry ("linux-x86_64").
[[nodiscard]] std::string_view this_target() noexcept;  // "linux" or "windows"
[[nodiscard]] std::string_view this_arch() noexcept;    // "x86_64", "aarch64", "i686", "armv7"

// Replaces every {{target}}, {{arch}} and {{current_version}} in the endpoint.
[[nodiscard]] std::string fill_endpoint(std::string_view endpoint, std::string_view target,
                                        std::string_view arch, std::string_view current_version);

struct UpdateManifest {
    std::string version;                  // as written in the manifest
    std::optional<std::string> notes;     // "notes"
    std::optional<std::string> pub_date;  // "pub_date", as written
    std::string url;                      // the platform entry's package address (https)
    std::string signature;                // the platform entry's signature text
    nlohmann::json raw;                   // the whole manifest
};

// Deeper manifests are refused (the usual form is three levels deep).
inline constexpr std::size_t kMaxManifestDepth = 128;

// Reads a manifest body and picks the entry of `platform` ("linux-x86_64"). Refuses a body that is
// not a JSON object or is nested deeper than kMaxManifestDepth, a missing or non-semantic version, no entry
// for the platform, an entry without a url or signature, and a url that is not https.
[[nodiscard]] std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body,
                                                                               std::string_view platform);

}  // namespace tq::updater
