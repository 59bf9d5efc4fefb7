#pragma once
// What the program sees of the desktop host: windows, tray icon, events, managed state, the
// application data directory, exit and the worker pool.
//
// Every method may be called from any thread: the Qt implementation hands GUI work to the GUI
// thread and waits for it. Failures come back as the host's error text.

#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/gui_runner.h"

namespace tq::host {

struct Context;

// --- window events -----------------------------------------------------------------------------
enum class WindowEventKind { CloseRequested, Focused, Unfocused, Resized, Moved, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
    // Only for CloseRequested: set to keep the window open.
    bool* prevent_close = nullptr;
};

class WebviewWindow {
public:
    virtual ~WebviewWindow() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    virtual std::expected<void, std::string> show() = 0;
    virtual std::expected<void, std::string> hide() = 0;
    virtual std::expected<void, std::string> set_focus() = 0;
    virtual std::expected<bool, std::string> is_visible() = 0;
    // The handler runs on the GUI thread for each window event; replaces an earlier handler.
    virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;
    // Runs a script in the window's page (fire and forget).
    virtual void eval_script(const std::string& script) = 0;
};

// --- tray ----------------------------------------------------------------------------------------
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    TrayEventKind kind = TrayEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct MenuItemConfig {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

struct TrayConfig {
    std::string id;
    std::vector<std::uint8_t> icon_png;
    std::vector<MenuItemConfig> menu;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::function<void(const std::string& item_id)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_tray_icon_event;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Decodes the PNG and shows it; a decoding failure answers the decoder's text.
    virtual std::expected<void, std::string> set_icon_png(const std::vector<std::uint8_t>& png) = 0;
};

// --- run events ----------------------------------------------------------------------------------
enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    std::optional<int> exit_code;  // ExitRequested: the requested code, if any
    bool* prevent_exit = nullptr;  // ExitRequested: set to keep running
};

// --- the application handle ------------------------------------------------------------------------
class AppHandle {
public:
    virtual ~AppHandle() = default;

    [[nodiscard]] virtual const Context& context() const = 0;
    [[nodiscard]] virtual std::shared_ptr<WebviewWindow> get_webview_window(std::string_view label) = 0;

    // The per-user application data directory: roaming AppData or $XDG_DATA_HOME, joined with the
    // identifier. Empty when it cannot be resolved.
    [[nodiscard]] virtual std::optional<std::filesystem::path> app_data_dir() const = 0;

    virtual std::expected<std::shared_ptr<TrayIcon>, std::string> build_tray(TrayConfig config) = 0;

    // Sends an event with a JSON payload (text) to every listener: pages and native listeners.
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
    // Native listener of an event from any source; stays registered for the life of the host.
    virtual void listen_any(std::string_view event,
                            std::function<void(const std::string& payload_json)> handler) = 0;

    // Requests an exit with a code: the ExitRequested and Exit run events follow, then the process
    // ends with that code. request_exit_without_code() is the request the host makes itself when its
    // last window is gone; the run-event handler may refuse it.
    virtual void exit(int code) = 0;
    virtual void request_exit_without_code() = 0;

    // Ends the process at once with the code: no run event, no clean-up.
    [[noreturn]] virtual void exit_now(int code) = 0;

    // Runs the task on the host's worker pool (the asynchronous runtime).
    virtual void spawn(std::function<void()> task) = 0;

    // Queues the task for the main (GUI) thread and returns at once; tasks run in the order they
    // were posted. Dropped once the host has stopped.
    virtual void run_on_main_thread(std::function<void()> task) = 0;

    // The main (GUI) thread as the platform layer's GUI code takes it: it outlives the host and,
    // once the event loop has ended, runs nothing and keeps no caller waiting. Null without a GUI.
    [[nodiscard]] virtual std::shared_ptr<platform::GuiRunner> gui_runner() = 0;

    // Managed state, placed by the builder before the host starts.
    template <typename T>
    [[nodiscard]] std::shared_ptr<T> state() const {
        auto found = managed_state().find(std::type_index(typeid(T)));
        if (found == managed_state().end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(found->second);
    }

protected:
    [[nodiscard]] virtual const std::map<std::type_index, std::any>& managed_state() const = 0;
};

}  // namespace tq::host
