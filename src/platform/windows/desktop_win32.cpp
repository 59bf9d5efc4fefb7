// The desktop on Windows: user32 for the foreground window, its description and SendInput, kernel32
// for the owning process's image path, and the clipboard as CF_UNICODETEXT. Every call may come
// from any thread; none of them needs the GUI thread's message loop except that GetWindowTextW of
// one of our own windows waits for its thread to answer WM_GETTEXT.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/utf16.h"
#include "platform/desktop.h"
#include "platform/synthetic_keys.h"
#include "platform/windows/indicator_window_windows.h"  // last_error_text

namespace tq::platform {
namespace windows {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide strings are UTF-16");

HWND hwnd_of(WindowHandle window) { return reinterpret_cast<HWND>(window); }

std::u16string from_wide(const wchar_t* text, std::size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

std::string failed(const char* call) {
    return std::string(call) + " failed: " + last_error_text(GetLastError());
}

// The virtual key that types the character in the keyboard layout of the window in front, which is
// the one the keys will reach.
std::expected<WORD, std::string> virtual_key_of(const Key& key) {
    switch (key.kind) {
        case Key::Kind::Control:
            return static_cast<WORD>(VK_CONTROL);
        case Key::Kind::Shift:
            return static_cast<WORD>(VK_SHIFT);
        case Key::Kind::Character:
            break;
    }
    if (key.character <= 0xFFFF) {
        const DWORD thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
        const SHORT scan = VkKeyScanExW(static_cast<wchar_t>(key.character), GetKeyboardLayout(thread));
        if (scan != -1) return static_cast<WORD>(LOBYTE(scan));
    }
    // A layout without Latin letters (Russian, Greek...) types none of them, but programs still take
    // their shortcuts from the letter's virtual key: Control+V pastes there too.
    if ((key.character >= 'a' && key.character <= 'z') || (key.character >= 'A' && key.character <= 'Z') ||
        (key.character >= '0' && key.character <= '9')) {
        return static_cast<WORD>(key.character >= 'a' && key.character <= 'z' ? key.character - 'a' + 'A'
                                                                              : key.character);
    }
    return std::unexpected("no key types " + quoted_key_name(key) + " in the current keyboard layout");
}

INPUT key_input(WORD virtual_key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtual_key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

INPUT unicode_input(char16_t unit, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = unit;
    input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return input;
}

std::expected<void, std::string> send(std::vector<INPUT>& inputs) {
    // SendInput answers how many events it inserted; fewer means another input blocked it (or UIPI).
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) return std::unexpected(failed("SendInput"));
    return {};
}

class WindowsSynthesizer : public KeystrokeSynthesizer {
public:
    WindowsSynthesizer() = default;
    ~WindowsSynthesizer() override {
        for (auto key = m_down.rbegin(); key != m_down.rend(); ++key) {
            std::vector<INPUT> up{key_input(*key, true)};
            (void)send(up);
        }
    }
    WindowsSynthesizer(const WindowsSynthesizer&) = delete;
    WindowsSynthesizer& operator=(const WindowsSynthesizer&) = delete;

    // Each character goes as its UTF-16 units (KEYEVENTF_UNICODE), whatever the layout; a line
    // break ("\n", "\r\n" or "\r") is the Return key, which is what edit controls take as one.
    std::expected<void, std::string> type_text(std::string_view utf8) override {
        const std::u16string text = utf8_to_utf16(utf8);
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::vector<INPUT> inputs;
            if (text[i] == u'\r' || text[i] == u'\n') {
                if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
                inputs = {key_input(VK_RETURN, false), key_input(VK_RETURN, true)};
            } else if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) {
                // Both halves of a pair go down before either goes up, so the target sees one character.
                inputs = {unicode_input(text[i], false), unicode_input(text[i + 1], false),
                          unicode_input(text[i], true), unicode_input(text[i + 1], true)};
                ++i;
            } else {
                inputs = {unicode_input(text[i], false), unicode_input(text[i], true)};
            }
            if (auto sent = send(inputs); !sent) return sent;
        }
        return {};
    }

    std::expected<void, std::string> press(const Key& key) override {
        auto virtual_key = virtual_key_of(key);
        if (!virtual_key) return std::unexpected(std::move(virtual_key.error()));
        std::vector<INPUT> down{key_input(*virtual_key, false)};
        if (auto sent = send(down); !sent) return sent;
        m_down.push_back(*virtual_key);
        return {};
    }

    std::expected<void, std::string> release(const Key& key) override {
        auto virtual_key = virtual_key_of(key);
        if (!virtual_key) return std::unexpected(std::move(virtual_key.error()));
        std::vector<INPUT> up{key_input(*virtual_key, true)};
        if (auto sent = send(up); !sent) return sent;
        if (auto held = std::find(m_down.rbegin(), m_down.rend(), *virtual_key); held != m_down.rend()) {
            m_down.erase(std::next(held).base());
        }
        return {};
    }

private:
    // First in, last out: our own hot keys stand aside from before the first key until after the
    // held keys are let go in the destructor.
    SyntheticKeystrokes m_synthetic;
    std::vector<WORD> m_down;  // in press order
};

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

class WindowsDesktop : public Desktop {
public:
    WindowHandle foreground_window() override {
        return reinterpret_cast<WindowHandle>(GetForegroundWindow());
    }

    bool set_foreground_window(WindowHandle window) override {
        return SetForegroundWindow(hwnd_of(window)) != FALSE;
    }

    std::u16string window_title(WindowHandle window, std::size_t max_units) override {
        std::vector<wchar_t> buffer(max_units + 1);
        const int length = GetWindowTextW(hwnd_of(window), buffer.data(), static_cast<int>(buffer.size()));
        return length > 0 ? from_wide(buffer.data(), static_cast<std::size_t>(length)) : std::u16string();
    }

    std::u16string window_class(WindowHandle window, std::size_t max_units) override {
        std::vector<wchar_t> buffer(max_units + 1);
        const int length = GetClassNameW(hwnd_of(window), buffer.data(), static_cast<int>(buffer.size()));
        return length > 0 ? from_wide(buffer.data(), static_cast<std::size_t>(length)) : std::u16string();
    }

    std::uint32_t window_process_id(WindowHandle window) override {
        DWORD process_id = 0;
        GetWindowThreadProcessId(hwnd_of(window), &process_id);
        return process_id;
    }

    std::optional<std::u16string> process_image_path(std::uint32_t process_id,
                                                     std::size_t max_units) override {
        // The process's handle is closed right after the query, whatever the query answered.
        std::unique_ptr<void, HandleCloser> process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
        if (!process) return std::nullopt;
        std::vector<wchar_t> buffer(max_units + 1);
        auto size = static_cast<DWORD>(buffer.size());
        const BOOL queried = QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size);
        process.reset();
        if (!queried) return std::nullopt;
        return from_wide(buffer.data(), size);
    }

    std::expected<void, std::string> set_clipboard_text(const std::string& utf8) override {
        const std::u16string text = utf8_to_utf16(utf8);
        const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (memory == nullptr) return std::unexpected(failed("GlobalAlloc"));
        void* locked = GlobalLock(memory);
        if (locked == nullptr) {
            std::string error = failed("GlobalLock");
            GlobalFree(memory);
            return std::unexpected(std::move(error));
        }
        std::memcpy(locked, text.c_str(), bytes);
        GlobalUnlock(memory);

        // Another program that holds the clipboard open makes OpenClipboard fail.
        if (!OpenClipboard(nullptr)) {
            std::string error = failed("OpenClipboard");
            GlobalFree(memory);
            return std::unexpected(std::move(error));
        }
        std::optional<std::string> error;
        if (!EmptyClipboard()) {
            error = failed("EmptyClipboard");
        } else if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
            error = failed("SetClipboardData");
        } else {
            memory = nullptr;  // the clipboard owns it now
        }
        CloseClipboard();
        if (memory != nullptr) GlobalFree(memory);
        if (error) return std::unexpected(std::move(*error));
        return {};
    }

    std::expected<std::unique_ptr<KeystrokeSynthesizer>, std::string> create_synthesizer() override {
        return std::make_unique<WindowsSynthesizer>();
    }
};

}  // namespace
}  // namespace windows

std::shared_ptr<Desktop> create_platform_desktop() { return std::make_shared<windows::WindowsDesktop>(); }

}  // namespace tq::platform
