#pragma once
// The nesting depth of a JSON text, measured before it is parsed. nlohmann's parser does not
// recurse, but copying, comparing and writing a value do, once per level: a text nested some
// hundred thousand levels deep would exhaust the stack there. Outside JSON is refused above a depth
// that its readers set. Pure; any thread.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tq {

// The deepest nesting of arrays and objects in a JSON text (brackets inside strings do not count).
[[nodiscard]] inline std::size_t json_nesting_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace tq
