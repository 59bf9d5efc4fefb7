// Global shortcuts on Windows: RegisterHotKey on a message-only window that a thread of our own
// creates and whose message loop it runs. A hot key reports only its press; the release is found by
// watching the key with GetAsyncKeyState on a short timer that runs only while a shortcut is down.

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/synthetic_keys.h"
#include "platform/windows/hot_key_ids.h"
#include "platform/windows/indicator_window_windows.h"  // last_error_text

namespace tq::platform {
namespace windows {
namespace {

// The four requests that other threads send to the shortcut window with SendMessageW; each one
// runs on the window's own thread in on_message, so the map of hot keys is touched by that thread
// only.
constexpr UINT kGrabMessage = WM_APP + 1;
constexpr UINT kReleaseMessage = WM_APP + 2;
constexpr UINT kSyntheticMessage = WM_APP + 3;
constexpr UINT kStopMessage = WM_APP + 4;
constexpr UINT_PTR kReleaseTimer = 1;
// While any shortcut is held, its key is polled this often, so a release is reported at most about
// 15 ms late.
constexpr UINT kReleaseTimerMs = 15;

// The virtual key of a shortcut's key; 0 when this keyboard layout has none.
UINT virtual_key_of(const ShortcutKey& key) {
    // Virtual keys for 'A' to 'Z' and '0' to '9' equal those characters in every layout, so 'q'
    // becomes 'Q' (0x51) directly. Other characters go through VkKeyScanExW in the layout of the
    // thread that calls grab.
    if (key.is_character()) {
        const char32_t c = key.character;
        if (c >= 'a' && c <= 'z') return static_cast<UINT>(c - 'a' + 'A');
        if (c >= '0' && c <= '9') return static_cast<UINT>(c);
        // A character beyond 0xFFFF does not fit in one wchar_t, so VkKeyScanExW cannot be asked
        // about it.
        if (c > 0xFFFF) return 0;
        const SHORT scan = VkKeyScanExW(static_cast<wchar_t>(c), GetKeyboardLayout(0));
        // The low byte is the virtual key and the high byte, the shift state it needs, is dropped:
        // the hot key is registered on the bare key.
        return scan == -1 ? 0 : LOBYTE(scan);
    }
    switch (key.named) {
        case NamedKey::Space:
            return VK_SPACE;
        case NamedKey::Escape:
            return VK_ESCAPE;
        case NamedKey::Enter:
            return VK_RETURN;
        case NamedKey::Tab:
            return VK_TAB;
        case NamedKey::Backspace:
            return VK_BACK;
        case NamedKey::Delete:
            return VK_DELETE;
        case NamedKey::Insert:
            return VK_INSERT;
        case NamedKey::Home:
            return VK_HOME;
        case NamedKey::End:
            return VK_END;
        case NamedKey::PageUp:
            return VK_PRIOR;
        case NamedKey::PageDown:
            return VK_NEXT;
        case NamedKey::Left:
            return VK_LEFT;
        case NamedKey::Up:
            return VK_UP;
        case NamedKey::Right:
            return VK_RIGHT;
        case NamedKey::Down:
            return VK_DOWN;
        case NamedKey::PrintScreen:
            return VK_SNAPSHOT;
        case NamedKey::Pause:
            return VK_PAUSE;
        case NamedKey::Function:
            // key.function is taken to be 1 to 24; F5 gives VK_F1 + 4.
            return VK_F1 + static_cast<UINT>(key.function - 1);  // F1..F24 are consecutive
    }
    // Any key that is not handled above yields 0, which grab refuses.
    return 0;
}

UINT hot_key_modifiers(std::uint8_t modifiers) {
    UINT out = MOD_NOREPEAT;  // a held key reports one press
    if (modifiers & kCtrl) out |= MOD_CONTROL;
    if (modifiers & kAlt) out |= MOD_ALT;
    if (modifiers & kShift) out |= MOD_SHIFT;
    if (modifiers & kSuper) out |= MOD_WIN;
    return out;
}

// Lives on the stack of grab's caller. Its address goes to the window thread in LPARAM, and it
// stays valid because SendMessageW returns only after on_grab has filled in result.
struct GrabRequest {
    ShortcutId id = 0;
    UINT modifiers = 0;
    UINT virtual_key = 0;
    std::string text;
    std::expected<void, std::string> result;
};

class Win32GlobalShortcuts final : public GlobalShortcuts {
public:
    // Blocks until run has either made the window or failed, so m_window and m_start_error are
    // settled before the constructor returns. The listener uses SendMessageW, so a suspend returns
    // only once every hot key is unregistered.
    explicit Win32GlobalShortcuts(ShortcutEventHandler handler) : m_handler(std::move(handler)) {
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_ready_mutex);
        m_ready_changed.wait(lock, [this] { return m_ready; });
        if (m_window != nullptr) {
            m_listener = add_synthetic_keys_listener(
                [this](bool suspend) { SendMessageW(m_window, kSyntheticMessage, suspend ? 1 : 0, 0); });
        }
    }

    // The listener goes first, so no suspend can be sent after the stop. When the window was never
    // made, the thread has already returned and join only waits for it.
    ~Win32GlobalShortcuts() override {
        if (m_window != nullptr) {
            remove_synthetic_keys_listener(m_listener);
            SendMessageW(m_window, kStopMessage, 0, 0);
        }
        m_thread.join();
    }

    Win32GlobalShortcuts(const Win32GlobalShortcuts&) = delete;
    Win32GlobalShortcuts& operator=(const Win32GlobalShortcuts&) = delete;

    [[nodiscard]] std::string start_error() const { return m_start_error; }

    // The virtual key is worked out on the calling thread; a key that has none is refused before
    // the window is asked.
    std::expected<void, std::string> grab(ShortcutId id, const Shortcut& shortcut,
                                          const std::string& text) override {
        GrabRequest request{
            id, hot_key_modifiers(shortcut.modifiers), virtual_key_of(shortcut.key), text, {}};
        if (request.virtual_key == 0)
            return std::unexpected("Cannot register shortcut \"" + text +
                                   "\": no key of this keyboard layout gives its key");
        // SendMessage from another thread waits until the window's own thread has handled it.
        SendMessageW(m_window, kGrabMessage, 0, reinterpret_cast<LPARAM>(&request));
        return request.result;
    }

    // The id travels in WPARAM; dropping an unknown id does nothing.
    void release(ShortcutId id) override { SendMessageW(m_window, kReleaseMessage, id, 0); }

private:
    struct HotKey {
        int hot_key_id = 0;  // RegisterHotKey's id, unique among the live ones
        UINT modifiers = 0;
        UINT virtual_key = 0;
        std::string text;
        bool down = false;
    };

    // Messages that arrive before GWLP_USERDATA is set (those of creation) or after the stop
    // clears it go to DefWindowProcW.
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<Win32GlobalShortcuts*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) return self->on_message(window, message, w, l);
        return DefWindowProcW(window, message, w, l);
    }

    void run() {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &window_proc;
        window_class.hInstance = instance;
        window_class.lpszClassName = L"TallowquillGlobalShortcuts";
        RegisterClassW(&window_class);  // fails harmlessly when an earlier instance registered it
        HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, instance, nullptr);
        {
            std::lock_guard lock(m_ready_mutex);
            if (window == nullptr) m_start_error = "Global shortcuts: " + last_error_text(GetLastError());
            m_window = window;
            m_ready = true;
        }
        m_ready_changed.notify_all();
        if (window == nullptr) return;
        // Messages sent from other threads are handled only when this thread calls GetMessageW, so
        // self is already stored by the time any request reaches on_message.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }

    LRESULT on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
        switch (message) {
            case kGrabMessage:
                on_grab(*reinterpret_cast<GrabRequest*>(l));
                return 0;
            case kReleaseMessage:
                drop(static_cast<ShortcutId>(w));
                return 0;
            case kSyntheticMessage:
                on_synthetic_keys(w != 0);
                return 0;
            case kStopMessage:
                // The teardown runs on the window thread, because hot keys can only be
                // unregistered for a window by the thread that owns it. PostQuitMessage then ends
                // run's loop.
                for (const auto& [id, hot_key] : m_hot_keys) UnregisterHotKey(window, hot_key.hot_key_id);
                m_hot_keys.clear();
                KillTimer(window, kReleaseTimer);
                SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                DestroyWindow(window);
                PostQuitMessage(0);
                return 0;
            case WM_HOTKEY:
                on_hot_key(static_cast<int>(w));
                return 0;
            case WM_TIMER:
                if (w == kReleaseTimer) check_releases();
                return 0;
            default:
                return DefWindowProcW(window, message, w, l);
        }
    }

    // Unregisters the id's hot key and frees its RegisterHotKey id; an unknown id does nothing.
    void drop(ShortcutId id) {
        auto found = m_hot_keys.find(id);
        if (found == m_hot_keys.end()) return;
        // While suspended, every hot key is already unregistered.
        if (!m_suspended) UnregisterHotKey(m_window, found->second.hot_key_id);
        m_hot_key_ids.give_back(found->second.hot_key_id);
        m_hot_keys.erase(found);
    }

    void on_grab(GrabRequest& request) {
        const std::optional<int> hot_key_id = m_hot_key_ids.take();
        if (!hot_key_id) {
            request.result = std::unexpected("Cannot register shortcut \"" + request.text +
                                             "\": too many shortcuts are registered");
            return;
        }
        HotKey hot_key{*hot_key_id, request.modifiers, request.virtual_key, request.text, false};
        // While suspended, registration waits until the resume in on_synthetic_keys, so a grab
        // made then succeeds without checking for a clash.
        if (!m_suspended &&
            !RegisterHotKey(m_window, hot_key.hot_key_id, hot_key.modifiers, hot_key.virtual_key)) {
            const DWORD error = GetLastError();
            m_hot_key_ids.give_back(hot_key.hot_key_id);
            request.result =
                std::unexpected("Cannot register shortcut \"" + request.text + "\": " +
                                (error == ERROR_HOTKEY_ALREADY_REGISTERED
                                     ? std::string("another program already holds this key combination")
                                     : last_error_text(error)));
            return;
        }
        // The old entry is dropped only after the new registration worked, so a failed second grab
        // keeps the first one in place.
        drop(request.id);  // a second grab of an id replaces its first
        m_hot_keys[request.id] = std::move(hot_key);
        request.result = {};
    }

    // The map is keyed by ShortcutId, so the RegisterHotKey id is found by a scan. A shortcut
    // already down ignores further presses. SetTimer on an existing timer id only restarts it.
    void on_hot_key(int hot_key) {
        for (auto& [id, key] : m_hot_keys) {
            if (key.hot_key_id != hot_key || key.down) continue;
            key.down = true;
            SetTimer(m_window, kReleaseTimer, kReleaseTimerMs, nullptr);
            m_handler(id, ShortcutState::Pressed);
        }
    }

    void check_releases() {
        bool any_down = false;
        for (auto& [id, key] : m_hot_keys) {
            if (!key.down) continue;
            // The high bit means the key is down right now. Only the main key is watched, not its
            // modifiers: letting go of Ctrl first keeps the shortcut pressed.
            if ((GetAsyncKeyState(static_cast<int>(key.virtual_key)) & 0x8000) != 0) {
                any_down = true;
                continue;
            }
            key.down = false;
            m_handler(id, ShortcutState::Released);
        }
        // The timer runs only while at least one shortcut is held, and the next press starts it
        // again.
        if (!any_down) KillTimer(m_window, kReleaseTimer);
    }

    // While the program sends keys its hot keys step aside, so the keys reach the target window.
    void on_synthetic_keys(bool suspend) {
        // Repeated suspends or resumes change nothing, so the hot keys are neither unregistered
        // nor registered twice.
        if (suspend == m_suspended) return;
        m_suspended = suspend;
        if (suspend) {
            for (auto& [id, key] : m_hot_keys) {
                UnregisterHotKey(m_window, key.hot_key_id);
                // A held shortcut is reported released here, because its release can no longer be
                // watched once the timer is stopped.
                if (key.down) {
                    key.down = false;
                    m_handler(id, ShortcutState::Released);
                }
            }
            KillTimer(m_window, kReleaseTimer);
            return;
        }
        // The system may still be working through the keys just sent; let them pass first.
        Sleep(30);
        for (const auto& [id, key] : m_hot_keys) {
            // A failure is only logged and the entry stays in the map, so that shortcut gets no
            // presses until it is grabbed again.
            if (!RegisterHotKey(m_window, key.hot_key_id, key.modifiers, key.virtual_key)) {
                std::fprintf(stderr, "global shortcuts: \"%s\" was taken by another program meanwhile\n",
                             key.text.c_str());
            }
        }
    }

    ShortcutEventHandler m_handler;
    // m_ready_mutex guards m_ready, m_start_error and m_window while the thread starts. After the
    // constructor's wait, m_window does not change until the stop.
    std::mutex m_ready_mutex;
    std::condition_variable m_ready_changed;
    bool m_ready = false;
    std::string m_start_error;
    HWND m_window = nullptr;
    std::uint64_t m_listener = 0;
    std::thread m_thread;

    // The window's thread only.
    std::map<ShortcutId, HotKey> m_hot_keys;
    HotKeyIds m_hot_key_ids;
    bool m_suspended = false;
};

}  // namespace
}  // namespace windows

// start_error is non-empty only when the window could not be made. The object is then destroyed on
// return, and its destructor joins a thread that has already ended.
std::expected<std::unique_ptr<GlobalShortcuts>, std::string> create_global_shortcuts(
    ShortcutEventHandler handler) {
    auto shortcuts = std::make_unique<windows::Win32GlobalShortcuts>(std::move(handler));
    if (std::string error = shortcuts->start_error(); !error.empty())
        return std::unexpected(std::move(error));
    return shortcuts;
}

}  // namespace tq::platform
