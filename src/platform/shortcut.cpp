/*
 * Parses shortcut text such as "Ctrl+Shift+A" into a modifier mask and one key. The text is split
 * at "+" signs, and a trailing "+" is taken as the plus key. Every part but the last must name a
 * modifier, and the last must name a key. Names are matched without regard to ASCII case. A key is
 * a named key, a punctuation name, F1 to F24, or one printable character.
 */
#include "platform/shortcut.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "common/unicode_text.h"
#include "common/utf8.h"

namespace tq::platform {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only ASCII letters change, so the tables need only lower-case ASCII names.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<std::uint8_t> modifier_of(std::string_view part) {
    // Several spellings map to one bit: "cmd" and "command" give kSuper, while "cmdorctrl" gives
    // kCtrl.
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 12> kModifiers{{
        {"ctrl", kCtrl},
        {"control", kCtrl},
        {"commandorcontrol", kCtrl},
        {"cmdorctrl", kCtrl},
        {"alt", kAlt},
        {"option", kAlt},
        {"shift", kShift},
        {"super", kSuper},
        {"meta", kSuper},
        {"win", kSuper},
        {"cmd", kSuper},
        {"command", kSuper},
    }};
    const std::string lower = ascii_lower(part);
    for (const auto& [name, bit] : kModifiers) {
        if (name == lower) return bit;
    }
    return std::nullopt;
}

// One character, letters in lower case; nothing when the part is not exactly one character.
std::optional<char32_t> single_character(std::string_view part) {
    if (part.empty()) return std::nullopt;
    const Utf8Unit unit = decode_utf8_at(part, 0);
    // The whole part must be one valid code point, neither a control character below 0x20 nor DEL.
    if (!unit.code_point || unit.size != part.size() || *unit.code_point < 0x20 || *unit.code_point == 0x7F)
        return std::nullopt;
    const std::string lower = to_lower_full(part);
    const Utf8Unit lowered = decode_utf8_at(lower, 0);
    if (lowered.code_point && lowered.size == lower.size()) return *lowered.code_point;
    return *unit.code_point;  // a capital whose lower case takes two characters stays as it is
}

std::optional<ShortcutKey> named_key(std::string_view part) {
    static constexpr std::array<std::pair<std::string_view, NamedKey>, 27> kNamed{{
        {"space", NamedKey::Space},
        {"esc", NamedKey::Escape},
        {"escape", NamedKey::Escape},
        {"enter", NamedKey::Enter},
        {"return", NamedKey::Enter},
        {"tab", NamedKey::Tab},
        {"backspace", NamedKey::Backspace},
        {"delete", NamedKey::Delete},
        {"del", NamedKey::Delete},
        {"insert", NamedKey::Insert},
        {"home", NamedKey::Home},
        {"end", NamedKey::End},
        {"pageup", NamedKey::PageUp},
        {"pagedown", NamedKey::PageDown},
        {"up", NamedKey::Up},
        {"down", NamedKey::Down},
        {"left", NamedKey::Left},
        {"right", NamedKey::Right},
        {"arrowup", NamedKey::Up},
        {"arrowdown", NamedKey::Down},
        {"arrowleft", NamedKey::Left},
        {"arrowright", NamedKey::Right},
        {"printscreen", NamedKey::PrintScreen},
        {"print", NamedKey::PrintScreen},
        {"pause", NamedKey::Pause},
        {"pgup", NamedKey::PageUp},
        {"pgdn", NamedKey::PageDown},
    }};
    static constexpr std::array<std::pair<std::string_view, char32_t>, 12> kPunctuation{{
        {"plus", U'+'},
        {"minus", U'-'},
        {"equal", U'='},
        {"comma", U','},
        {"period", U'.'},
        {"slash", U'/'},
        {"backslash", U'\\'},
        {"semicolon", U';'},
        {"quote", U'\''},
        {"backquote", U'`'},
        {"bracketleft", U'['},
        {"bracketright", U']'},
    }};
    // Lowered once, then matched exactly against both tables and the F-key pattern.
    const std::string lower = ascii_lower(part);
    for (const auto& [name, key] : kNamed) {
        if (name == lower) return ShortcutKey{0, key, 0};
    }
    for (const auto& [name, character] : kPunctuation) {
        // Punctuation names give the same kind of character key that a single character gives in
        // key_of.
        if (name == lower) return ShortcutKey{character, NamedKey::Space, 0};
    }
    // Example: "f12" gives 12; "f0", "f25" and "f1x" give nothing, and "f123" is too long to try.
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f' && lower[1] >= '1' && lower[1] <= '9') {
        int number = 0;
        for (std::size_t i = 1; i < lower.size(); ++i) {
            if (lower[i] < '0' || lower[i] > '9') return std::nullopt;
            number = number * 10 + (lower[i] - '0');
        }
        if (number >= 1 && number <= 24) return ShortcutKey{0, NamedKey::Function, number};
    }
    return std::nullopt;
}

std::optional<ShortcutKey> key_of(std::string_view part) {
    if (auto named = named_key(part)) return named;
    if (auto character = single_character(part)) return ShortcutKey{*character, NamedKey::Space, 0};
    return std::nullopt;
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    const auto invalid = [&](const std::string& why) {
        return std::unexpected("Invalid shortcut \"" + std::string(text) + "\": " + why);
    };
    std::string_view rest = trim_spaces(text);
    if (rest.empty()) return invalid("the text is empty");

    // "+" is a key too: "Ctrl++" and a lone "+" end in it.
    std::vector<std::string_view> parts;
    bool plus_key = false;
    // A lone "+", or "++", which loses both signs in the branch below, is the plus key with no
    // modifiers.
    if (rest == "+") {
        rest = {};
        plus_key = true;
    } else if (rest.ends_with("++")) {
        rest.remove_suffix(2);
        plus_key = true;
    }
    while (!rest.empty() || (!plus_key && parts.empty())) {
        const std::size_t bar = rest.find('+');
        // Example: "Ctrl + Shift+A" gives "Ctrl", "Shift" and "A", with the spaces around each
        // part dropped.
        parts.push_back(trim_spaces(rest.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
        // "Ctrl+" ends here with an empty last part, which the check below rejects.
        if (rest.empty()) parts.push_back({});  // a trailing "+"
    }
    if (plus_key) parts.push_back("+");
    for (const std::string_view part : parts) {
        // A doubled sign inside the text, as in "Ctrl++A", leaves an empty part and fails here.
        if (part.empty()) return invalid("a part between the \"+\" signs is empty");
    }

    Shortcut shortcut;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (auto bit = modifier_of(parts[i])) {
            // Modifiers are ORed together, so a repeated one, as in "Ctrl+Control+A", is accepted.
            shortcut.modifiers |= *bit;
        } else if (key_of(parts[i])) {
            return invalid("it has more than one key (\"" + std::string(parts[i]) + "\" is not a modifier)");
        } else {
            return invalid("unknown modifier \"" + std::string(parts[i]) + "\"");
        }
    }
    const std::string_view last = parts.back();
    // "Ctrl+Shift" fails here: a last part that names a modifier is never read as a key.
    if (modifier_of(last)) return invalid("it has no key besides its modifiers");
    auto key = key_of(last);
    if (!key) return invalid("unknown key \"" + std::string(last) + "\"");
    shortcut.key = *key;
    return shortcut;
}

}  // namespace tq::platform
