/*
 * Builds the host's configuration record from compile-time constants and returns it by value. The
 * record holds the identity, one hidden "main" window, build settings that switch to a development
 * server when the build names one, bundle icon paths, and an "updater" plug-in object whose single
 * endpoint joins the build's update host with a placeholder path. It also holds package
 * information, the permission tables, a window icon drawn in code, and the assets the caller
 * passes in. app_context_thread only forwards to build_app_context.
 */
#include "lib/app_context.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "lib/permission_tables.h"

#ifndef TQ_UPDATE_HOST
#error "TQ_UPDATE_HOST (scheme and host of the update endpoint) is set by the build"
#endif
#ifndef TQ_UPDATE_PUBKEY
#error "TQ_UPDATE_PUBKEY (the update packages' public key) is set by the build"
#endif

namespace tq {

namespace {

constexpr const char* kProductName = "Tallowquill";
constexpr const char* kVersion = "0.1.92";
constexpr const char* kIdentifier = "com.pell.tallowquill";
// The updater fills the three placeholders itself; they stay literal here.
constexpr const char* kUpdatePath = "/tallowquill/update/{{target}}/{{arch}}/{{current_version}}";

// 16 x 16 RGBA, rows from the top: a violet (#8B5CF6) disc of radius 7 on transparent.
std::vector<std::uint8_t> default_window_icon() {
    // The icon is drawn point by point instead of loaded, so the record needs no file at start-up.
    constexpr int kSize = 16;
    std::vector<std::uint8_t> rgba;
    // 16 * 16 pixels * 4 bytes = 1024 bytes, reserved once so the inserts below never reallocate.
    rgba.reserve(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Pixel centres, measured from the image centre (8, 8), in half-pixels to stay integral.
            int dx = 2 * x + 1 - kSize;
            // Offsets run from -15 to 15 in steps of 2; at x = 0, dx = 1 - 16 = -15.
            int dy = 2 * y + 1 - kSize;
            // 14 half-pixels is the radius 7. A corner (dx = dy = -15) gives 450 > 196 and stays
            // transparent. Column 0 is always outside, since dx² = 225 alone exceeds 196, while (x
            // = 1, y = 7) gives 169 + 1 = 170 and is inside.
            bool inside = dx * dx + dy * dy <= 14 * 14;
            // Each pixel adds R, G, B, A in that order; outside pixels are zero in all four, alpha
            // included, so they are fully transparent.
            rgba.insert(rgba.end(), {inside ? std::uint8_t{0x8B} : std::uint8_t{0},
                                     inside ? std::uint8_t{0x5C} : std::uint8_t{0},
                                     inside ? std::uint8_t{0xF6} : std::uint8_t{0},
                                     inside ? std::uint8_t{0xFF} : std::uint8_t{0}});
        }
    }
    return rgba;
}

}  // namespace

host::Context build_app_context(std::span<const host::Asset> assets) {
    host::Context context;
    context.product_name = kProductName;
    context.version = kVersion;
    context.identifier = kIdentifier;
    // Created hidden: the setup hook shows it.
    context.windows = {host::WindowConfig{"main", "index.html", kProductName, 900.0, 560.0, false}};
    // The default settings name the local address with the third value false; this stays unless
    // the build supplies a development server URL.
    context.build = host::BuildSettings{"../dist", "http://localhost:1420", false};
    // A non-empty dev_server_url() replaces the address and sets the third value to true; the
    // distribution folder stays the same.
    if (!dev_server_url().empty()) context.build = {"../dist", std::string(dev_server_url()), true};
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};

    // ordered_json keeps the keys in insertion order when the object is written out.
    nlohmann::ordered_json updater = nlohmann::ordered_json::object();
    updater["active"] = false;
    updater["dialog"] = false;
    // Exactly one endpoint: the build's scheme and host followed by the path, whose placeholders
    // are left for the updater to fill.
    updater["endpoints"] = nlohmann::ordered_json::array({std::string(TQ_UPDATE_HOST) + kUpdatePath});
    updater["pubkey"] = TQ_UPDATE_PUBKEY;
    context.plugins = nlohmann::ordered_json::object();
    context.plugins["updater"] = std::move(updater);

    // Product name and version are the same constants as the record's identity, so the two cannot
    // drift apart.
    context.package = host::PackageInfo{kProductName, kVersion, "tallowquill"};
    context.permissions = build_permission_tables();
    context.default_window_icon = default_window_icon();
    context.assets = assets;
    return context;
}

host::Context app_context_thread(std::span<const host::Asset> assets) { return build_app_context(assets); }

}  // namespace tq
