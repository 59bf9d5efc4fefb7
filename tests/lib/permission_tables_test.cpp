/*
 * Checks the tables that build_permission_tables returns. Every identifier is granted to exactly
 * the main and indicator windows, and only for their own pages. The app's own permission must list
 * the dispatcher's commands. Commands are matched exactly, refusals name the command, and the
 * opener accepts only web, mail and phone links. check_command and opener_url_allowed are called
 * on the built tables, as the host would call them.
 */
#include "lib/permission_tables.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "lib/command_args.h"

namespace tq {
namespace {

class PermissionTablesTest : public ::testing::Test {
protected:
    // The tables are built fresh for each test.
    host::PermissionTables tables = build_permission_tables();

    // The helper defaults to the main window and its own page, so most checks vary only the
    // command.
    bool allowed(std::string_view command, std::string_view label = "main", bool own_page = true) const {
        return host::check_command(tables, command, label, own_page).allowed;
    }
};

TEST_F(PermissionTablesTest, Grants140CommandsToMainAndIndicatorOnly) {
    // 140 identifiers, of which the count below says 119 start with "plugin:", leaving 21 without
    // that prefix.
    ASSERT_EQ(tables.allowed.size(), 140u);
    std::size_t plugin_commands = 0;
    for (const auto& [identifier, grants] : tables.allowed) {
        SCOPED_TRACE(identifier);
        if (identifier.starts_with("plugin:")) ++plugin_commands;
        ASSERT_EQ(grants.size(), 1u);
        // The window list is compared in order, with indicator before main.
        EXPECT_EQ(grants[0].windows, (std::vector<std::string>{"indicator", "main"}));
        EXPECT_TRUE(grants[0].local_only);
        EXPECT_TRUE(allowed(identifier, "main"));
        EXPECT_TRUE(allowed(identifier, "indicator"));
        EXPECT_FALSE(allowed(identifier, "other"));
        // Labels are case-sensitive.
        EXPECT_FALSE(allowed(identifier, "Main"));
        // A page that is not the app's own is refused even in the main window.
        EXPECT_FALSE(allowed(identifier, "main", false));
    }
    EXPECT_EQ(plugin_commands, 119u);
}

TEST_F(PermissionTablesTest, OwnPermissionListsExactlyTheDispatchersCommands) {
    ASSERT_FALSE(tables.manifests.empty());
    // The first manifest is the app's own, marked by an empty plugin name.
    const host::Manifest& own = tables.manifests.front();
    EXPECT_TRUE(own.plugin.empty());
    ASSERT_EQ(own.permissions.size(), 1u);
    EXPECT_EQ(own.permissions[0].identifier, "allow-paste-text");

    // Comparing sets checks membership in both directions but not duplicates or order, so the ends
    // of the list are checked separately below.
    std::set<std::string> listed(own.permissions[0].commands.begin(), own.permissions[0].commands.end());
    std::set<std::string> dispatched;
    for (const CommandDecl& decl : kCommandDecls) dispatched.emplace(decl.name);
    EXPECT_EQ(listed, dispatched);
    EXPECT_EQ(own.permissions[0].commands.front(), "paste_text");
    EXPECT_EQ(own.permissions[0].commands.back(), "get_last_session_metrics");
}

TEST_F(PermissionTablesTest, KeepsWhatThePagesCallAndRefusesTheRest) {
    // These are allowed: first what the pages call, then commands that are allowed though no page
    // calls them.
    for (const char* command :
         {"paste_text", "start_recording", "stop_recording", "cancel_recording", "set_indicator_status",
          "get_last_transcription", "get_audio_devices", "set_audio_device", "get_audio_format_info",
          "set_last_error", "set_auth_token", "get_focused_app", "download_model", "get_model_status",
          "warm_local_model", "set_last_session_metrics", "get_last_session_metrics",
          // offered although no page calls them
          "save_last_recording", "set_tray_icon", "get_health_snapshot", "transcribe_local",
          "plugin:app|version", "plugin:app|host_version", "plugin:event|listen", "plugin:event|unlisten",
          "plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable",
          "plugin:global-shortcut|register", "plugin:global-shortcut|unregister", "plugin:store|load",
          "plugin:store|get", "plugin:store|set", "plugin:store|save", "plugin:updater|check",
          "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
          "plugin:window|start_dragging", "plugin:opener|open_url"}) {
        EXPECT_TRUE(allowed(command)) << command;
    }
    // These are refused: unlisted plugin commands, then variants with a trailing space or changed
    // case, which show that matching is exact.
    for (const char* command : {"plugin:global-shortcut|is_registered", "plugin:global-shortcut|register_all",
                                "plugin:global-shortcut|unregister_all", "plugin:notification|notify",
                                "plugin:notification|is_permission_granted", "plugin:window|close",
                                "plugin:app|version ", "Paste_text", "plugin:store|Set", "unknown"}) {
        EXPECT_FALSE(allowed(command)) << command;
    }
}

TEST_F(PermissionTablesTest, RefusalTextNamesTheCommand) {
    // Both kinds of refusal, a wrong window label and a page that is not the app's own, must name
    // the command.
    for (auto [label, own] : {std::pair{"other", true}, std::pair{"main", false}}) {
        auto check = host::check_command(tables, "paste_text", label, own);
        EXPECT_FALSE(check.allowed);
        EXPECT_NE(check.refusal.find("paste_text"), std::string::npos) << check.refusal;
    }
    // An unlisted command is refused with its full identifier in the text.
    auto check = host::check_command(tables, "plugin:global-shortcut|unregister_all", "main", true);
    EXPECT_NE(check.refusal.find("plugin:global-shortcut|unregister_all"), std::string::npos)
        << check.refusal;
}

TEST_F(PermissionTablesTest, OpenerScopeAllowsWebMailAndPhoneLinksOnly) {
    // Schemes match regardless of case. mailto and tel need no slashes.
    for (const char* url : {"https://example.com/help", "http://localhost:8080/", "mailto:help@example.com",
                            "tel:+441234567", "HTTPS://example.com", "MailTo:help@example.com"}) {
        EXPECT_TRUE(host::opener_url_allowed(tables, url)) << url;
    }
    // Also refused: https without slashes, a leading space, the empty string and other schemes.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x", "https:x",
                            "/usr/bin/xterm", "", " https://example.com", "data:text/html,hi"}) {
        EXPECT_FALSE(host::opener_url_allowed(tables, url)) << url;
    }
}

}  // namespace
}  // namespace tq
