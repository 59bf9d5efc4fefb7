#pragma once
// The program's shell: setup hook, Control Center window, tray icon and menu, second start and
// run events. Handlers run on the GUI thread; set_tray_icon may run on any thread.

#include <expected>
#include <string>
#include <vector>

#include "host/app_handle.h"
#include "lib/app_state.h"

namespace tq {

// The setup hook: shows the Control Center, registers the level listener, builds the tray.
std::expected<void, std::string> setup_app(host::AppHandle& app);

void show_control_center(host::AppHandle& app);
void toggle_control_center(host::AppHandle& app);

// Switches the tray image between recording and idle. Errors: the decoder's or host's text,
// kPoisonedLock, or "Tray handle not initialised" before the tray exists.
std::expected<void, std::string> set_tray_icon(AppState& state, bool recording);

void on_main_window_event(host::AppHandle& app, const host::WindowEvent& event);
void on_tray_menu_event(host::AppHandle& app, const std::string& item_id);
void on_tray_icon_click(host::AppHandle& app, const host::TrayIconEvent& event);
void on_second_instance(host::AppHandle& app, std::vector<std::string> args, std::string cwd);
void on_run_event(host::AppHandle& app, host::RunEvent& event);

}  // namespace tq
