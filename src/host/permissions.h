#pragma once
// Command permission tables and the lookup the host runs before any page call reaches a command.
// Pure data and functions: no Qt, no I/O.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tq::host {

// One permission of a manifest: its identifier and the commands it allows (bare command names;
// plug-in manifests list them without the "plugin:<name>|" prefix).
struct Permission {
    std::string identifier;
    std::vector<std::string> commands;
};

// A permission manifest: the program's own (plugin empty) or one plug-in's ("core:app", "store"...).
struct Manifest {
    std::string name;
    std::string plugin;  // name used in "plugin:<plugin>|<command>"; empty for the program's own
    std::vector<Permission> permissions;
};

// One allowed use of a command: the window labels it is granted to, and whether only the
// application's own pages may use it.
struct CommandGrant {
    std::vector<std::string> windows;
    bool local_only = true;
};

struct PermissionTables {
    std::vector<Manifest> manifests;
    // Resolved: command identifier ("paste_text", "plugin:store|set") -> its grants.
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    // The opener's URL scope: glob patterns such as "https://*"; no deny list.
    std::vector<std::string> opener_url_scope;
};

// Why a call was refused, or empty when it is allowed.
struct PermissionCheck {
    bool allowed = false;
    std::string refusal;  // the text the page's call is rejected with
};

// A call is allowed when one grant of the command matches the calling window's label and, for
// local-only grants, the calling page is one of the application's own.
[[nodiscard]] PermissionCheck check_command(const PermissionTables& tables, std::string_view command,
                                            std::string_view window_label, bool own_page);

// The scheme of an address, lower-cased: a letter, then letters, digits, '+', '-' or '.', up to the
// first ':'. Empty when the text does not start with one (a bare path, a leading blank).
[[nodiscard]] std::string url_scheme(std::string_view url);

// Whether the opener may hand an address to the system: one pattern of the opener's scope matches
// it ('*' matches any run of characters), the scheme compared without regard to case and the rest as
// written. An address with a blank or a control character is refused. The refusal names the
// address and its scheme.
[[nodiscard]] std::expected<void, std::string> check_opener_url(const PermissionTables& tables,
                                                                std::string_view url);
[[nodiscard]] bool opener_url_allowed(const PermissionTables& tables, std::string_view url);

// Shell-style match where '*' stands for any run of characters (and nothing else is special).
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tq::host
