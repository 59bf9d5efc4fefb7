#pragma once
// The start-at-login plug-in with its platform entry made replaceable, for tests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin.h"
#include "platform/autostart.h"

namespace tq::host {

// Makes the entry from what the host knows at setup (identifier, product name, executable, args).
using AutostartFactory = std::function<std::unique_ptr<platform::Autostart>(platform::AutostartEntry)>;

[[nodiscard]] std::unique_ptr<Plugin> autostart_plugin_with(std::vector<std::string> launch_args,
                                                            AutostartFactory factory);

}  // namespace tq::host
