/*
 * Writes a downloaded update package to a file and passes that file to a hand-over callback. The
 * default setup names a file in the user's temporary folder and uses a callback that starts the
 * installer, then ends this process. install_package writes the whole package first and reaches
 * hand_over only after the file has been written and closed without error.
 */
#include "platform/package_install.h"

#include <windows.h>

#include <fstream>

namespace tq::platform {
namespace {

std::string last_error_text() { return "(os error " + std::to_string(::GetLastError()) + ")"; }

// Returns only on failure: once the process has started, ExitProcess never returns.
std::expected<void, std::string> start_installer_and_end(const std::filesystem::path& installer) {
    // The path in quotes is the child's whole command line, so a path with spaces stays one
    // argument; CreateProcessW may modify this buffer, hence the writable data().
    std::wstring command_line = L"\"" + installer.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(installer.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        return std::unexpected("the update installer could not be started " + last_error_text());
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // The installer replaces the program's files, which must not be in use.
    ::ExitProcess(0);
}

}  // namespace

std::expected<PackageInstall, std::string> default_package_install() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    // Zero means failure; a value above MAX_PATH is the buffer size the path would need, so the
    // folder did not fit.
    if (length == 0 || length > MAX_PATH) {
        return std::unexpected("the temporary folder could not be found " + last_error_text());
    }
    return PackageInstall{std::filesystem::path(folder) / L"tallowquill-update-setup.exe",
                          start_installer_and_end};
}

std::expected<void, std::string> install_package(std::span<const std::uint8_t> package,
                                                 const PackageInstall& install) {
    // The path as narrow text, so the error message can name it.
    const std::string shown = install.target.string();
    {
        std::ofstream file(install.target, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(package.data()),
                   static_cast<std::streamsize>(package.size()));
        // Checking after close covers a failed open, a failed write and a failed final flush
        // alike.
        file.close();
        if (!file) {
            std::error_code ignored;
            // A partly written installer is removed, and any error while removing it is ignored so
            // the write error is the one reported.
            std::filesystem::remove(install.target, ignored);
            return std::unexpected("the update installer cannot be written to " + shown);
        }
    }
    // Without a hand-over the package is simply left at the target.
    if (!install.hand_over) return {};
    return install.hand_over(install.target);
}

}  // namespace tq::platform
