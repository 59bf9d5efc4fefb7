/*
 * Wires the application shell at startup and handles its window, tray and run events. setup_app
 * checks that the main window exists, shows it, subscribes the audio-level listener, builds the
 * tray with its menu and handlers, and stores the tray handle in AppState, where set_tray_icon
 * finds it later. Closing the main window only hides it, and an exit request without a code is
 * refused, so the program stays in the tray until the Quit menu item calls exit_now.
 */
#include "lib/shell.h"

#include <string>

#include "lib/native_indicator.h"
#include "lib/startup_log.h"
#include "lib/tray_images.h"

namespace tq {
namespace {

constexpr const char* kMainWindow = "main";

}  // namespace

std::expected<void, std::string> setup_app(host::AppHandle& app) {
    append_startup_log(app, "setup start");

    auto main_window = app.get_webview_window(kMainWindow);
    if (!main_window) {
        // A missing main window is the only failure that ends setup; the tray failure below is
        // logged and setup goes on.
        return std::unexpected(
            std::string("the main window \"main\" is missing from the packaged configuration"));
    }
    show_control_center(app);

    append_startup_log(app, "using native Win32 recording indicator");
    // Every audio-level event reaches the indicator, whether or not the popup exists yet.
    app.listen_any("audio-level", [](const std::string& payload) { on_audio_level_event(payload); });

    host::TrayConfig tray;
    tray.id = "tallowquill";
    tray.icon_png = idle_tray_png();
    // The ids "quit" and "show" are the ones on_tray_menu_event matches.
    tray.menu = {{"quit", "Quit Tallowquill", true, std::nullopt},
                 {"show", "Control Center", true, std::nullopt}};
    // The handlers capture the handle by reference, so it must outlive the tray.
    tray.on_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    tray.on_tray_icon_event = [&app](const host::TrayIconEvent& e) { on_tray_icon_click(app, e); };
    auto built = app.build_tray(std::move(tray));
    if (!built) {
        append_startup_log(app, "tray icon failed (continuing): " + built.error());
    } else {
        // No poison check: a poisoned slot this early is a fatal fault.
        auto slot = app.state<AppState>()->tray_icon.lock();
        *slot = *built;
        append_startup_log(app, "tray icon created");
    }

    main_window->on_window_event([&app](const host::WindowEvent& e) { on_main_window_event(app, e); });

    append_startup_log(app, "setup ok");
    return {};
}

void show_control_center(host::AppHandle& app) {
    auto window = app.get_webview_window(kMainWindow);
    if (!window) {
        append_startup_log(app, "Control Center window not found");
        return;
    }
    // Focus is tried only after a successful show, and a focus failure is ignored.
    if (auto shown = window->show(); !shown) {
        append_startup_log(app, "Failed to show Control Center: " + shown.error());
        return;
    }
    (void)window->set_focus();
}

void toggle_control_center(host::AppHandle& app) {
    auto window = app.get_webview_window(kMainWindow);
    if (!window) {
        append_startup_log(app, "Control Center window not found");
        return;
    }
    // A failed visibility query counts as hidden, so the toggle then shows the window.
    auto visible = window->is_visible();
    if (visible && *visible) {
        (void)window->hide();
    } else {
        show_control_center(app);
    }
}

std::expected<void, std::string> set_tray_icon(AppState& state, bool recording) {
    const auto& png = recording ? recording_tray_png() : idle_tray_png();
    auto slot = state.tray_icon.lock();
    if (slot.poisoned()) return std::unexpected(std::string(kPoisonedLock));
    // Before setup_app stores a handle, or when building the tray failed, this returns an error
    // instead of using an empty handle.
    if (!*slot) return std::unexpected(std::string("Tray handle not initialised"));
    return (*slot)->set_icon_png(png);
}

void on_main_window_event(host::AppHandle& app, const host::WindowEvent& event) {
    if (event.kind != host::WindowEventKind::CloseRequested) return;
    if (auto window = app.get_webview_window(kMainWindow)) (void)window->hide();
    // prevent_close stops the close after the hide, so the window can be shown again; the pointer
    // is checked because an event may carry none.
    if (event.prevent_close != nullptr) *event.prevent_close = true;
}

void on_tray_menu_event(host::AppHandle& app, const std::string& item_id) {
    if (item_id == "quit") {
        // The tray's Quit item exits at once with code 0.
        app.exit_now(0);
    } else if (item_id == "show") {
        toggle_control_center(app);
    }
}

void on_tray_icon_click(host::AppHandle& app, const host::TrayIconEvent& event) {
    // Only the left button's release counts, so one click toggles once rather than on both press
    // and release.
    if (event.kind == host::TrayEventKind::Click && event.button == host::MouseButton::Left &&
        event.state == host::ButtonState::Up) {
        toggle_control_center(app);
    }
}

void on_second_instance(host::AppHandle& app, std::vector<std::string> args, std::string cwd) {
    (void)args;
    (void)cwd;
    // A second launch brings this instance's Control Center forward; its arguments and working
    // directory are unused.
    show_control_center(app);
}

void on_run_event(host::AppHandle& app, host::RunEvent& event) {
    switch (event.kind) {
        case host::RunEventKind::ExitRequested: {
            // Example: code 0 is logged as "code=Some(0)", a missing code as "code=None".
            std::string code =
                event.exit_code ? "Some(" + std::to_string(*event.exit_code) + ")" : std::string("None");
            append_startup_log(app, "exit requested (code=" + code + ")");
            // Without a code the host is asking because its last window went away: stay in the tray.
            if (!event.exit_code && event.prevent_exit != nullptr) *event.prevent_exit = true;
            break;
        }
        case host::RunEventKind::Exit:
            // Only logged; nothing else happens on exit here.
            append_startup_log(app, "application exit");
            break;
        default:
            break;
    }
}

}  // namespace tq
