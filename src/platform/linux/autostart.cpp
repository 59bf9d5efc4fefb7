/*
 * Registers the program to start at login on XDG desktops by writing or removing a .desktop entry
 * file in the user's autostart folder. The folder is worked out anew on every call from
 * XDG_CONFIG_HOME or HOME, so a change to those variables between calls changes which file
 * enable(), disable() and is_enabled() touch. enable() builds the Exec line with desktop_exec_line
 * and writes the whole entry through replace_file_contents; disable() deletes the file;
 * is_enabled() only checks that a regular file is there. current_executable() reads the kernel's
 * link to the running binary.
 */
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/io_error.h"
#include "platform/atomic_file.h"
#include "platform/autostart.h"

namespace tq::platform {
namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> autostart_folder() {
    // Only an absolute value counts; an empty or relative XDG_CONFIG_HOME falls through to HOME,
    // as in user_data_base_dir.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return fs::path(xdg) / "autostart";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fs::path(home) / ".config" / "autostart";
    return std::unexpected(
        std::string("the start-at-login folder is unknown: neither XDG_CONFIG_HOME nor HOME is set"));
}

class XdgAutostart final : public Autostart {
public:
    explicit XdgAutostart(AutostartEntry entry) : m_entry(std::move(entry)) {}

    std::expected<void, std::string> enable() override {
        auto file = entry_file();
        if (!file) return std::unexpected(file.error());
        auto exec = desktop_exec_line(m_entry.executable, m_entry.args);
        if (!exec) return std::unexpected(exec.error());
        std::error_code error;
        // create_directories reports no error when the folder already exists, so enabling twice
        // simply rewrites the file.
        fs::create_directories(file->parent_path(), error);
        if (error)
            return std::unexpected("cannot create " + file->parent_path().string() + ": " +
                                   io_error_text(error));
        const std::string text =
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + m_entry.product_name +
            "\nComment=Starts " + m_entry.product_name + " at login\nExec=" + *exec +
            "\nTerminal=false\nStartupNotify=false\nX-GNOME-Autostart-enabled=true\n";
        // The entry is written whole or not at all, so a login during the write never sees a
        // half-written file.
        return replace_file_contents(*file, text);
    }

    std::expected<void, std::string> disable() override {
        auto file = entry_file();
        if (!file) return std::unexpected(file.error());
        std::error_code error;
        // Removing a file that is not there reports no error, so disabling an entry that was never
        // enabled succeeds.
        fs::remove(*file, error);
        if (error) return std::unexpected("cannot remove " + file->string() + ": " + io_error_text(error));
        return {};
    }

    std::expected<bool, std::string> is_enabled() override {
        auto file = entry_file();
        if (!file) return std::unexpected(file.error());
        std::error_code error;
        const bool present = fs::is_regular_file(*file, error);
        // A missing file or folder reads as not enabled rather than as a failure.
        if (error && error != std::errc::no_such_file_or_directory)
            return std::unexpected("cannot read " + file->string() + ": " + io_error_text(error));
        return present;
    }

private:
    std::expected<fs::path, std::string> entry_file() const {
        auto folder = autostart_folder();
        if (!folder) return std::unexpected(folder.error());
        return *folder / (m_entry.identifier + ".desktop");
    }

    AutostartEntry m_entry;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(AutostartEntry entry) {
    return std::make_unique<XdgAutostart>(std::move(entry));
}

std::filesystem::path current_executable() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    // An empty path stands for failure, for example where /proc is not mounted.
    return error ? fs::path() : path;
}

}  // namespace tq::platform
