#pragma once
// Start at login: an entry that the user's session runs when they log in.
//
// Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop (an empty or
// relative XDG_CONFIG_HOME counts as unset: ~/.config). Windows: a value named after the product
// under HKCU\Software\Microsoft\Windows\CurrentVersion\Run. Both start the executable with the launch
// arguments, quoted for their reader. A recording fake is in fake/autostart_fake.h.
//
// Any thread; each call reads or writes the entry anew (nothing is cached). Failures carry the
// system's message.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tq::platform {

struct AutostartEntry {
    std::string identifier;    // names the Linux entry file ("com.pell.tallowquill")
    std::string product_name;  // names the Windows value and the Linux entry's Name ("Tallowquill")
    std::filesystem::path executable;
    std::vector<std::string> args;
};

class Autostart {
public:
    virtual ~Autostart() = default;
    // Writes the entry, replacing an older one (another path or other arguments).
    virtual std::expected<void, std::string> enable() = 0;
    // Removes the entry; no entry is no error.
    virtual std::expected<void, std::string> disable() = 0;
    virtual std::expected<bool, std::string> is_enabled() = 0;
};

[[nodiscard]] std::unique_ptr<Autostart> make_autostart(AutostartEntry entry);

// The running program's executable; empty when the system does not say.
[[nodiscard]] std::filesystem::path current_executable();

// The command line as the entry stores it: for a desktop entry's Exec key (quoted per the Desktop
// Entry rules, '%' doubled, then escaped as a string value), or for a Run value (each argument
// quoted for CommandLineToArgvW). A desktop entry cannot hold a control character: refused.
[[nodiscard]] std::expected<std::string, std::string> desktop_exec_line(
    const std::filesystem::path& executable, const std::vector<std::string>& args);
[[nodiscard]] std::string windows_command_line(const std::string& executable,
                                               const std::vector<std::string>& args);

}  // namespace tq::platform
