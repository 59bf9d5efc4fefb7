#pragma once
// The per-user base folder for application data: the roaming AppData known folder on Windows,
// $XDG_DATA_HOME (default ~/.local/share) on Linux. The caller joins its identifier.

#include <filesystem>
#include <optional>

namespace tq::platform {

// Empty when the folder cannot be resolved (no home, no known folder). Reads the environment and
// the system only; creates nothing; any thread.
[[nodiscard]] std::optional<std::filesystem::path> user_data_base_dir();

}  // namespace tq::platform
