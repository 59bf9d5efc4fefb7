/*
 * Turns the text a page's bridge script posts into a PageMessage and finds the channel references
 * in its arguments. parse_page_message checks the envelope's depth, then reads "doc", "id", the
 * optional "key" and "cmd", and hands the payload to read_payload, which takes either base64 "raw"
 * bytes or "args" JSON text. Once the document and call id are known, a bad command or payload is
 * stored in the message instead of failing the parse, so the caller still has a call to answer.
 */
#include "host/qt/page_message.h"

#include <QByteArray>

#include <algorithm>
#include <limits>

namespace tq::host {
namespace {

// When both are present, "raw" is used and "args" is ignored; any character that is not base64
// aborts the decoding rather than being skipped.
std::expected<Payload, std::string> read_payload(const nlohmann::json& envelope, const std::string& command) {
    if (auto raw = envelope.find("raw"); raw != envelope.end()) {
        if (!raw->is_string())
            return std::unexpected("invalid raw payload for command " + command + ": not text");
        const auto& text = raw->get_ref<const std::string&>();
        auto decoded =
            QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::unexpected("invalid raw payload for command " + command + ": not base64");
        return RawPayload{std::vector<std::uint8_t>(decoded.decoded.begin(), decoded.decoded.end())};
    }
    auto args = envelope.find("args");
    if (args == envelope.end() || !args->is_string()) {
        return std::unexpected("invalid arguments for command " + command + ": they are not JSON text");
    }
    const auto& text = args->get_ref<const std::string&>();
    // The arguments are JSON text inside a string of the envelope, so the envelope's depth check
    // did not count their nesting.
    if (json_nesting_depth(text) > kMaxArgumentDepth) {
        return std::unexpected("invalid arguments for command " + command + ": nested deeper than " +
                               std::to_string(kMaxArgumentDepth) + " levels");
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected("invalid arguments for command " + command + ": " + e.what());
    }
}

}  // namespace

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    // Checked before parsing so that the parser never descends past the limit.
    if (json_nesting_depth(text) > kMaxArgumentDepth)
        return std::unexpected(std::string("nested too deeply"));
    nlohmann::json envelope = nlohmann::json::parse(text, nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object())
        return std::unexpected(std::string("not a JSON object"));
    auto doc = envelope.find("doc");
    auto id = envelope.find("id");
    if (doc == envelope.end() || !doc->is_string()) return std::unexpected(std::string("no document id"));
    // Negative or fractional ids are refused: -1 parses as a signed integer and 2.0 as a float.
    if (id == envelope.end() || !id->is_number_unsigned()) return std::unexpected(std::string("no call id"));

    PageMessage message;
    message.doc = doc->get<std::string>();
    message.id = id->get<std::uint64_t>();
    if (auto key = envelope.find("key"); key != envelope.end() && key->is_string()) {
        message.key = key->get<std::string>();
    }
    auto cmd = envelope.find("cmd");
    // From here on, failures go into payload and the message is still returned, so the call can be
    // answered with the error.
    if (cmd == envelope.end() || !cmd->is_string()) {
        message.payload = std::unexpected(std::string("invalid call: the command name must be text"));
        return message;
    }
    message.command = cmd->get<std::string>();
    message.payload = read_payload(envelope, message.command);
    return message;
}

std::vector<std::uint32_t> channel_ids_in(const nlohmann::json& args) {
    std::vector<std::uint32_t> ids;
    // An explicit stack in place of recursion. Children are popped in reverse, so ids come out in
    // reverse order: [{"__tqChannel":1},{"__tqChannel":2}] yields 2, then 1. Duplicates are kept.
    std::vector<const nlohmann::json*> pending{&args};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_object()) {
            // Only an object whose single member is "__tqChannel" counts. {"__tqChannel":3,"x":1}
            // is walked as an ordinary object, and a value above 4294967295 is not a reference.
            if (auto ref = value->find("__tqChannel");
                value->size() == 1 && ref != value->end() && ref->is_number_unsigned() &&
                ref->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
                ids.push_back(static_cast<std::uint32_t>(ref->get<std::uint64_t>()));
                continue;
            }
        }
        if (value->is_structured()) {
            for (const auto& child : *value) pending.push_back(&child);
        }
    }
    return ids;
}

}  // namespace tq::host
