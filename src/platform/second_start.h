#pragma once
// What a later start of the program hands to the running instance, and its form on the wire: one
// JSON line {"args":[...],"cwd":"..."} (the same on every system), answered "ok\n" once taken.
// Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::platform {

struct SecondStart {
    std::vector<std::string> args;  // the whole command line, the program first; UTF-8
    std::string cwd;                // its working folder; UTF-8
    bool operator==(const SecondStart&) const = default;
};

// A line longer than this is not read to its end.
constexpr std::size_t kSecondStartLimit = 1 << 20;
inline constexpr std::string_view kSecondStartAcknowledgement = "ok\n";

// The line without its "\n". Bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string encode_second_start(const SecondStart& start);
// The message of a line (without its "\n"); nothing when it is not one.
[[nodiscard]] std::optional<SecondStart> parse_second_start(std::string_view line);

}  // namespace tq::platform
