/*
 * Encodes and parses the one-line second-start message with nlohmann::json.
 */
#include "platform/second_start.h"

#include <nlohmann/json.hpp>

#include "common/json_depth.h"

namespace tq::platform {

std::string encode_second_start(const SecondStart& start) {
    nlohmann::json message = {{"args", start.args}, {"cwd", start.cwd}};
    // Compact output with no newline; invalid UTF-8 is replaced instead of throwing.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SecondStart> parse_second_start(std::string_view line) {
    // An object holding an array is as deep as a message goes.
    if (line.size() > kSecondStartLimit || json_nesting_depth(line) > 2) return std::nullopt;
    // Input that fails the length or nesting check never reaches the parser. Parsing without
    // exceptions yields a discarded value for bad input, which fails the object check.
    const auto message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    const auto args = message.find("args");
    const auto cwd = message.find("cwd");
    if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string())
        return std::nullopt;
    SecondStart start;
    // A single non-string argument rejects the whole message; extra keys are ignored.
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        start.args.push_back(arg.get<std::string>());
    }
    start.cwd = cwd->get<std::string>();
    return start;
}

}  // namespace tq::platform
