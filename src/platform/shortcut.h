#pragma once
// A global shortcut as the settings write it ("Ctrl+Space", "Ctrl+Shift+V", "Escape") read into
// modifiers and one key. Pure: no X11 or Win32 here; each platform maps the key to its own code.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tq::platform {

enum Modifier : std::uint8_t {
    kNoModifier = 0,
    kCtrl = 1 << 0,
    kAlt = 1 << 1,
    kShift = 1 << 2,
    kSuper = 1 << 3,
};

// Keys that have a name rather than a character.
enum class NamedKey : std::uint8_t {
    Space,
    Escape,
    Enter,
    Tab,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Up,
    Down,
    Left,
    Right,
    PrintScreen,
    Pause,
    Function,  // F1 to F24, numbered by ShortcutKey::function
};

struct ShortcutKey {
    // Character keys: the character itself, lower case for letters ("a", "1", "!", "/", "é").
    char32_t character = 0;
    NamedKey named = NamedKey::Space;
    int function = 0;  // 1..24 for NamedKey::Function

    [[nodiscard]] bool is_character() const { return character != 0; }
    friend bool operator==(const ShortcutKey&, const ShortcutKey&) = default;
};

struct Shortcut {
    std::uint8_t modifiers = kNoModifier;  // Modifier bits
    ShortcutKey key;
    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Reads "Mod+Mod+Key". Modifiers, in any order and any case: Ctrl/Control, Alt/Option, Shift,
// Super/Meta/Win/Cmd/Command, and CommandOrControl/CmdOrCtrl (Ctrl here). Keys: one character
// ("A", "!", "+" as in "Ctrl++"), Space, Esc/Escape, Enter/Return, Tab, Backspace, Delete/Del,
// Insert, Home, End, PageUp, PageDown, Up/Down/Left/Right (also ArrowUp...), PrintScreen, Pause,
// F1 to F24, and the names of punctuation keys (Plus, Minus, Comma, Period, Slash, ...).
// Fails with a text that names the shortcut: empty, unknown key, no key, two keys.
[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

}  // namespace tq::platform
