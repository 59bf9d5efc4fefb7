// Shortcut texts as the settings and the shortcut capture write them, read into modifiers and key.

#include <gtest/gtest.h>

#include "platform/shortcut.h"

namespace tq::platform {
namespace {

// Parsed keys are compared on all three fields, so each helper fills the fields it does not use
// the way the parser is expected to. A character uses NamedKey::Space and 0, a named key uses
// character 0, and a function key uses its number.
ShortcutKey character(char32_t c) { return {c, NamedKey::Space, 0}; }
ShortcutKey named(NamedKey key) { return {0, key, 0}; }
ShortcutKey function(int n) { return {0, NamedKey::Function, n}; }

TEST(ParseShortcut, ReadsModifiersAndKey) {
    const struct {
        const char* text;
        std::uint8_t modifiers;
        ShortcutKey key;
    } cases[] = {
        // The three defaults.
        {"Ctrl+Space", kCtrl, named(NamedKey::Space)},
        {"Escape", kNoModifier, named(NamedKey::Escape)},
        {"Ctrl+Shift+V", kCtrl | kShift, character(U'v')},
        // What the capture produces: modifiers in the order Ctrl, Alt, Shift, Super.
        {"Ctrl+Alt+Shift+Super+A", kCtrl | kAlt | kShift | kSuper, character(U'a')},
        {"Alt+Esc", kAlt, named(NamedKey::Escape)},
        {"Super+Up", kSuper, named(NamedKey::Up)},
        {"Ctrl+Backspace", kCtrl, named(NamedKey::Backspace)},
        {"Ctrl+Enter", kCtrl, named(NamedKey::Enter)},
        {"Shift+Tab", kShift, named(NamedKey::Tab)},
        {"Ctrl+Delete", kCtrl, named(NamedKey::Delete)},
        {"Ctrl+F1", kCtrl, function(1)},
        {"Alt+F24", kAlt, function(24)},
        {"Ctrl+7", kCtrl, character(U'7')},
        {"Ctrl+Shift+!", kCtrl | kShift, character(U'!')},  // a shifted digit gives its symbol
        {"Ctrl+/", kCtrl, character(U'/')},
        {"Ctrl++", kCtrl, character(U'+')},
        {"Ctrl+Shift++", kCtrl | kShift, character(U'+')},
        {"Ctrl+É", kCtrl, character(U'é')},
        // Hand-written forms: any case, other modifier names, names of punctuation keys.
        {"ctrl+shift+v", kCtrl | kShift, character(U'v')},
        {"CONTROL+space", kCtrl, named(NamedKey::Space)},
        {"CommandOrControl+K", kCtrl, character(U'k')},
        {"CmdOrCtrl+Shift+K", kCtrl | kShift, character(U'k')},
        {"Meta+Option+P", kSuper | kAlt, character(U'p')},
        {"Shift+Ctrl+ArrowLeft", kCtrl | kShift, named(NamedKey::Left)},
        {"Ctrl+Plus", kCtrl, character(U'+')},
        {"Ctrl+Comma", kCtrl, character(U',')},
        {"Ctrl + Space", kCtrl, named(NamedKey::Space)},
        {"Return", kNoModifier, named(NamedKey::Enter)},
        {"PageDown", kNoModifier, named(NamedKey::PageDown)},
    };
    // ASSERT stops at the first case that fails to parse and prints the parser's message, with
    // SCOPED_TRACE naming the text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(parsed->key, c.key);
    }
}

TEST(ParseShortcut, RefusesWithATextNamingTheShortcut) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "Invalid shortcut \"\": the text is empty"},
        {"   ", "Invalid shortcut \"   \": the text is empty"},
        {"Ctrl", "Invalid shortcut \"Ctrl\": it has no key besides its modifiers"},
        {"Ctrl+Shift", "Invalid shortcut \"Ctrl+Shift\": it has no key besides its modifiers"},
        {"Ctrl+Home2", "Invalid shortcut \"Ctrl+Home2\": unknown key \"Home2\""},
        {"Ctrl+F25", "Invalid shortcut \"Ctrl+F25\": unknown key \"F25\""},
        {"Ctrl+F0", "Invalid shortcut \"Ctrl+F0\": unknown key \"F0\""},
        {"Hyper+A", "Invalid shortcut \"Hyper+A\": unknown modifier \"Hyper\""},
        {"A+B", "Invalid shortcut \"A+B\": it has more than one key (\"A\" is not a modifier)"},
        {"Ctrl+", "Invalid shortcut \"Ctrl+\": a part between the \"+\" signs is empty"},
        {"+A", "Invalid shortcut \"+A\": a part between the \"+\" signs is empty"},
        {"Ctrl++A", "Invalid shortcut \"Ctrl++A\": a part between the \"+\" signs is empty"},
        {"Ctrl+\t", "Invalid shortcut \"Ctrl+\t\": unknown key \"\t\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_shortcut(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// The comparison is on the parsed values, so case and the order of modifiers are ignored while an
// extra Shift still makes a different shortcut.
TEST(ParseShortcut, TextsThatDifferOnlyInCaseAreTheSameShortcut) {
    EXPECT_EQ(parse_shortcut("Ctrl+Space").value(), parse_shortcut("ctrl+SPACE").value());
    EXPECT_EQ(parse_shortcut("Ctrl+Shift+V").value(), parse_shortcut("Shift+Control+v").value());
    EXPECT_NE(parse_shortcut("Ctrl+V").value(), parse_shortcut("Ctrl+Shift+V").value());
}

}  // namespace
}  // namespace tq::platform
