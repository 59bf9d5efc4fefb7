#pragma once
// The opener plug-in with its hand-over to the system made replaceable, for tests.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "host/plugin.h"

namespace tq::host {

class AppHandle;

// Hands an address (already checked against the scope) to the system; called on the command thread.
using UrlHandler = std::function<std::expected<void, std::string>(AppHandle& app, const std::string& url)>;

// The system's default handler: QDesktopServices::openUrl, run on the GUI thread.
[[nodiscard]] std::expected<void, std::string> open_with_system(AppHandle& app, const std::string& url);

[[nodiscard]] std::unique_ptr<Plugin> opener_plugin_with(bool with_page_script, UrlHandler handler);

}  // namespace tq::host
