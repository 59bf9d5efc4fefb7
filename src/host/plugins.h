#pragma once
// The host's plug-ins, registered by the program in its own order. Each factory returns a plug-in
// named as the page addresses it ("plugin:<name>|<command>").

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin.h"

namespace tq::host {

class AppHandle;

using SecondInstanceHandler =
    std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// Keeps one running instance per user: a second start hands its arguments and working folder to
// the first (whose handler runs on the GUI thread) and ends with exit code 0.
[[nodiscard]] std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance);
[[nodiscard]] std::unique_ptr<Plugin> global_shortcut_plugin();
[[nodiscard]] std::unique_ptr<Plugin> store_plugin();
[[nodiscard]] std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> launch_args);
[[nodiscard]] std::unique_ptr<Plugin> updater_plugin();
[[nodiscard]] std::unique_ptr<Plugin> notification_plugin();
// with_page_script: links to web, e-mail and telephone addresses open in the system's handler.
[[nodiscard]] std::unique_ptr<Plugin> opener_plugin(bool with_page_script);

}  // namespace tq::host
