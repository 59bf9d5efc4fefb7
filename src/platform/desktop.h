#pragma once
// The desktop the text goes to: the foreground window and its description, bringing a window to
// the front, the clipboard and the keystroke synthesiser.
//
// X11 (EWMH window manager, XTest, libxdo, the clipboard through Qt) on Linux, user32/kernel32 on
// Windows, and a recording fake for tests. Every method may be called from any thread; the
// implementation hands what must run on the GUI thread to it and waits.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace tq::platform {

// A native top-level window: an HWND on Windows, an X11 window id on Linux; 0 means none.
using WindowHandle = std::intptr_t;

// A key of a chord: a modifier, or the key that types a character in the current layout.
struct Key {
    enum class Kind { Control, Shift, Character };
    Kind kind = Kind::Character;
    char32_t character = 0;  // Kind::Character only

    static Key control() { return {Kind::Control, 0}; }
    static Key shift() { return {Kind::Shift, 0}; }
    static Key of(char32_t c) { return {Kind::Character, c}; }
    friend bool operator==(const Key&, const Key&) = default;
};

// "Control", "Shift", or the character itself in UTF-8 ("v").
[[nodiscard]] inline std::string key_name(const Key& key) {
    switch (key.kind) {
        case Key::Kind::Control:
            return "Control";
        case Key::Kind::Shift:
            return "Shift";
        case Key::Kind::Character:
            break;
    }
    std::string out;
    append_utf8(out, key.character);
    return out;
}

// The key as error texts name it: a character in quotes ("v"), a modifier by its name.
[[nodiscard]] inline std::string quoted_key_name(const Key& key) {
    return key.kind == Key::Kind::Character ? "\"" + key_name(key) + "\"" : key_name(key);
}

// Lives for one use; releasing it lets go of any key it still holds down.
class KeystrokeSynthesizer {
public:
    virtual ~KeystrokeSynthesizer() = default;
    // Types UTF-8 text as keystrokes, whatever the keyboard layout.
    virtual std::expected<void, std::string> type_text(std::string_view utf8) = 0;
    virtual std::expected<void, std::string> press(const Key& key) = 0;
    virtual std::expected<void, std::string> release(const Key& key) = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // The window in the foreground now; 0 when there is none.
    [[nodiscard]] virtual WindowHandle foreground_window() = 0;
    // Asks for the window to be brought to the front and focused; false when that was refused.
    virtual bool set_foreground_window(WindowHandle window) = 0;

    // The title in UTF-16, at most max_units units (cut there); empty when none or on failure.
    [[nodiscard]] virtual std::u16string window_title(WindowHandle window, std::size_t max_units) = 0;
    // The class name in UTF-16, at most max_units units; empty on failure.
    [[nodiscard]] virtual std::u16string window_class(WindowHandle window, std::size_t max_units) = 0;
    // The owning process's id; 0 when unknown.
    [[nodiscard]] virtual std::uint32_t window_process_id(WindowHandle window) = 0;
    // The full path of that process's executable in UTF-16, at most max_units units; nothing when
    // the process cannot be opened or queried, or the path does not fit.
    [[nodiscard]] virtual std::optional<std::u16string> process_image_path(std::uint32_t process_id,
                                                                           std::size_t max_units) = 0;

    // Puts UTF-8 text on the clipboard; the program keeps serving it afterwards.
    virtual std::expected<void, std::string> set_clipboard_text(const std::string& utf8) = 0;

    // A keystroke synthesiser with its default settings.
    virtual std::expected<std::unique_ptr<KeystrokeSynthesizer>, std::string> create_synthesizer() = 0;
};

// The process's desktop: the platform's, created on first use, unless a test replaced it.
[[nodiscard]] Desktop& desktop();
// Replaces the desktop used from now on (tests use a fake); null restores the platform's.
void use_desktop(std::shared_ptr<Desktop> replacement);

}  // namespace tq::platform
