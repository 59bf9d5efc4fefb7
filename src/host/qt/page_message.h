#pragma once
// Reading one call as the page's bridge script posts it. The envelope is a JSON object
//   {"doc": <document id>, "id": <call id>, "cmd": <command>, "args": <JSON text>}
// or with "raw": <base64 bytes> in place of "args", and with "key": <text> from the program's own
// documents (bridge_script.h). Everything in it comes from the page, so every
// field is checked; nothing here throws. Pure functions (Qt Core only, for base64); any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_depth.h"
#include "host/invoke.h"

namespace tq::host {

// Deeper argument objects are refused: the program's arguments are shallow and recursion over a
// hostile nesting must not exhaust the stack.
inline constexpr std::size_t kMaxArgumentDepth = 128;

struct PageMessage {
    std::string doc;
    std::uint64_t id = 0;
    // The document key the call carries; empty when it carries none (or no text).
    std::string key;
    std::string command;
    // The arguments, or the text the call is rejected with when they cannot be read.
    std::expected<Payload, std::string> payload;
};

// Fails (with a reason for the log) only when the envelope names no document or call to answer.
[[nodiscard]] std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

// The ids of the page's channels referenced in the arguments ({"__tqChannel": <id>} anywhere).
[[nodiscard]] std::vector<std::uint32_t> channel_ids_in(const nlohmann::json& args);

}  // namespace tq::host
