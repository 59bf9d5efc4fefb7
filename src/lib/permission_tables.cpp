/*
 * Builds the fixed permission tables the host checks command calls against. Each manifest lists,
 * per permission identifier, the commands that permission covers; build_permission_tables collects
 * the program's own manifest and the plug-in manifests, then walks kGranted and records every
 * command of each named manifest and permission under its full identifier with the one grant.
 * Commands that appear only in permissions kGranted does not name, such as the register_all,
 * unregister_all and is_registered ones of global-shortcut, get no entry in allowed.
 */
#include "lib/permission_tables.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

namespace {

host::Manifest own_manifest() {
    // The plug-in field is empty, so these commands are keyed by their bare names; all twenty-one
    // of them sit under the single permission allow-paste-text.
    return {"tallowquill",
            "",
            {{"allow-paste-text",
              {"paste_text",
               "start_recording",
               "stop_recording",
               "cancel_recording",
               "save_last_recording",
               "set_indicator_status",
               "get_last_transcription",
               "get_audio_devices",
               "set_audio_device",
               "get_audio_format_info",
               "set_last_error",
               "set_auth_token",
               "set_tray_icon",
               "get_health_snapshot",
               "get_focused_app",
               "download_model",
               "get_model_status",
               "transcribe_local",
               "warm_local_model",
               "set_last_session_metrics",
               "get_last_session_metrics"}}}};
}

// The plug-ins' permissions that the grant below refers to, plus the global-shortcut ones it leaves
// out. The notification plug-in is granted nothing and needs no manifest here.
std::vector<host::Manifest> plugin_manifests() {
    // The first field is the name kGranted matches, the second the plug-in prefix of command
    // identifiers, so core:window's start_dragging becomes "plugin:window|start_dragging".
    return {
        {"core:app",
         "app",
         {{"default",
           {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
            "supports_multiple_windows", "host_version"}}}},
        {"core:event", "event", {{"default", {"listen", "unlisten", "emit", "emit_to"}}}},
        {"core:image", "image", {{"default", {"new", "from_bytes", "from_path", "rgba", "size"}}}},
        {"core:menu",
         "menu",
         {{"default",
           {"append",
            "create_default",
            "get",
            "insert",
            "is_checked",
            "is_enabled",
            "items",
            "new",
            "popup",
            "prepend",
            "remove",
            "remove_at",
            "set_accelerator",
            "set_as_app_menu",
            "set_as_help_menu_for_nsapp",
            "set_as_window_menu",
            "set_as_windows_menu_for_nsapp",
            "set_checked",
            "set_enabled",
            "set_icon",
            "set_text",
            "text"}}}},
        {"core:path",
         "path",
         {{"default",
           {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
            "resolve_directory"}}}},
        {"core:resources", "resources", {{"default", {"close"}}}},
        {"core:tray",
         "tray",
         {{"default",
           {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
            "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
            "set_title", "set_tooltip", "set_visible"}}}},
        {"core:webview",
         "webview",
         {{"default", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}}}},
        {"core:window",
         "window",
         {{"default",
           {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
            "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
            "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
            "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
            "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
            "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
            "scale_factor",       "scene_identifier",   "theme",           "title"}},
          {"allow-start-dragging", {"start_dragging"}}}},
        {"autostart", "autostart", {{"default", {"enable", "disable", "is_enabled"}}}},
        {"global-shortcut",
         "global-shortcut",
         {{"allow-register", {"register"}},
          {"allow-unregister", {"unregister"}},
          {"allow-is-registered", {"is_registered"}},
          {"allow-register-all", {"register_all"}},
          {"allow-unregister-all", {"unregister_all"}}}},
        {"opener", "opener", {{"default", {"open_url", "reveal_item_in_dir"}}}},
        {"store",
         "store",
         {{"default",
           {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries",
            "length", "reload", "save", "set_aside"}}}},
        {"updater", "updater", {{"default", {"check", "download", "install", "download_and_install"}}}},
    };
}

// The one grant, by manifest and permission: given to the windows "main" and "indicator".
constexpr std::pair<std::string_view, std::string_view> kGranted[] = {
    {"tallowquill", "allow-paste-text"},
    {"core:app", "default"},
    {"core:event", "default"},
    {"core:image", "default"},
    {"core:menu", "default"},
    {"core:path", "default"},
    {"core:resources", "default"},
    {"core:tray", "default"},
    {"core:webview", "default"},
    {"core:window", "default"},
    {"core:window", "allow-start-dragging"},
    {"autostart", "default"},
    {"global-shortcut", "allow-register"},
    {"global-shortcut", "allow-unregister"},
    {"opener", "default"},
    {"store", "default"},
    {"updater", "default"},
};

// Example: plug-in "store" and command "get" give "plugin:store|get"; the own manifest's empty
// plug-in leaves "paste_text" unchanged.
std::string command_identifier(const host::Manifest& manifest, const std::string& command) {
    if (manifest.plugin.empty()) return command;
    return "plugin:" + manifest.plugin + "|" + command;
}

}  // namespace

host::PermissionTables build_permission_tables() {
    host::PermissionTables tables;
    tables.manifests.push_back(own_manifest());
    // The manifests are moved out of the temporary vector, which lives until the loop ends.
    for (host::Manifest& manifest : plugin_manifests()) tables.manifests.push_back(std::move(manifest));

    // One grant value is shared by every allowed command, with the same two windows and flag for
    // each.
    const host::CommandGrant grant{{"indicator", "main"}, true};
    // A kGranted entry naming a manifest or permission that does not exist adds nothing and raises
    // no error.
    for (const auto& [manifest_name, permission_id] : kGranted) {
        for (const host::Manifest& manifest : tables.manifests) {
            if (manifest.name != manifest_name) continue;
            for (const host::Permission& permission : manifest.permissions) {
                if (permission.identifier != permission_id) continue;
                for (const std::string& command : permission.commands) {
                    // Assignment replaces any earlier entry, so a command reached through two
                    // granted permissions still holds exactly one grant.
                    tables.allowed[command_identifier(manifest, command)] = {grant};
                }
            }
        }
    }
    // Only these four patterns form the opener's URL scope.
    tables.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    return tables;
}

}  // namespace tq
