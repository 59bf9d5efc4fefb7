#pragma once
// Puts a verified update package in place and hands the program over to it.
//
// Linux: the package is the program's new executable; it replaces the running executable file
// atomically (written beside it, synced, given the old file's permissions, renamed over it), then the
// hand-over runs the new file with the same arguments in place of this process.
// Windows: the package is an installer; it is written to the target path, then the hand-over starts
// it and ends the program.
//
// Blocking file work; any thread. The caller verifies the package first: nothing here checks it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace tq::platform {

// Runs once the package is in place, with its path. The default steps do not return on success;
// a step that returns answers its failure text, or nothing when it has handed over (tests).
using HandOver = std::function<std::expected<void, std::string>(const std::filesystem::path& placed)>;

struct PackageInstall {
    // Linux: the executable file to replace. Windows: where the installer is written.
    std::filesystem::path target;
    HandOver hand_over;
};

// Linux: this process's executable, restarted by exec with this process's arguments.
// Windows: "tallowquill-update-setup.exe" in the temporary folder, started, then the process ends.
// Fails when the executable or the temporary folder cannot be found.
[[nodiscard]] std::expected<PackageInstall, std::string> default_package_install();

// Places the package and runs the hand-over. A failure before the hand-over leaves the target as it
// was (Linux) and removes what it wrote beside it.
[[nodiscard]] std::expected<void, std::string> install_package(std::span<const std::uint8_t> package,
                                                               const PackageInstall& install);

}  // namespace tq::platform
