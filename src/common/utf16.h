#pragma once
// Conversions between UTF-8 and UTF-16, for the platform calls that speak UTF-16 (Win32 and the
// desktop layer). Pure functions, any thread, never throw on bad input: a UTF-8 byte that starts no
// valid sequence and a UTF-16 surrogate without its partner each become U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace tq {

[[nodiscard]] inline std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Unit unit = decode_utf8_at(text, pos);
        pos += unit.size;
        const char32_t cp = unit.code_point.value_or(kReplacementCharacter);
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

[[nodiscard]] inline std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, kReplacementCharacter);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace tq
