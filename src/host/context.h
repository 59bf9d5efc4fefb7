#pragma once
// The packaged configuration the host is built from: identity, windows, plug-in settings, package
// information, permission tables, default window icon and the embedded page files. Plain values,
// built once before the host starts and read-only afterwards.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/permissions.h"

namespace tq::host {

struct WindowConfig {
    std::string label;
    std::string url;  // a path in the asset table, e.g. "index.html"
    std::string title;
    double width = 800;
    double height = 600;
    bool visible = true;
};

struct PackageInfo {
    std::string name;
    std::string version;     // semantic version text
    std::string crate_name;  // internal package name
};

// One embedded file: its path ("/index.html") and its brotli-compressed bytes.
struct Asset {
    const char* path;
    const unsigned char* data;
    std::size_t size;
};

struct BuildSettings {
    std::string frontend_dist;  // relative to the configuration folder
    std::string dev_url;        // development page server
    // A development build loads its pages from dev_url instead of the asset table, and counts that
    // server's documents as its own; a packaged build does neither.
    bool development = false;
};

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the per-user application data directory
    std::vector<WindowConfig> windows;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    nlohmann::ordered_json plugins;  // plug-in settings by plug-in name
    PackageInfo package;
    PermissionTables permissions;
    std::vector<std::uint8_t> default_window_icon;  // 16 x 16 RGBA, rows from the top
    std::span<const Asset> assets;
};

}  // namespace tq::host
