#pragma once
// Decoding and encoding single UTF-8 characters, strictly: overlong forms, UTF-16 surrogates and
// values past U+10FFFF are not characters. Pure functions, any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One decoded piece of text: a character and the bytes it takes, or (no code point) one byte that
// starts no valid sequence.
struct Utf8Unit {
    std::optional<char32_t> code_point;
    std::size_t size = 1;
};

// The unit that starts at text[pos]; pos must be inside the text.
[[nodiscard]] inline Utf8Unit decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t size = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        size = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return {std::nullopt, 1};
    }
    if (text.size() - pos < size) return {std::nullopt, 1};
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {std::nullopt, 1};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < minimum || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {std::nullopt, 1};
    return {cp, size};
}

[[nodiscard]] inline bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Unit unit = decode_utf8_at(text, pos);
        if (!unit.code_point) return false;
        pos += unit.size;
    }
    return true;
}

inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace tq
