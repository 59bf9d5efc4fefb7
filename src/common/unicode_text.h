#pragma once
// Unicode-aware text helpers over UTF-8: white-space trimming and the full lower-case mapping.
// Pure functions, any thread. Bytes that are not valid UTF-8 are never white space and are copied
// through unchanged by the case mapping. Character data: Unicode 14.0.

#include <string>
#include <string_view>

namespace tq {

// The text without Unicode white space (the White_Space property: tab to carriage return, space,
// NEL, no-break space, ogham space mark, the U+2000 spaces, line and paragraph separators, narrow
// no-break, medium mathematical and ideographic space) at either end; a view into `text`.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// True when the text is empty or holds only Unicode white space.
[[nodiscard]] bool is_blank(std::string_view text);

// The full Unicode lower-case mapping, without locale tailoring: one code point may become two
// (U+0130 becomes "i" + U+0307), and a capital sigma that ends a word becomes the final sigma.
[[nodiscard]] std::string to_lower_full(std::string_view text);

}  // namespace tq
