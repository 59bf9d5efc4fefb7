/*
 * Turns the JSON arguments of a page's command call into typed values, guided by the command's
 * declared argument list. extract_args walks the declarations in order, hands each kind to its
 * reader and stops at the first failure. Every reader starts with lookup, which treats a missing
 * key and a JSON null alike: required readers then reject, optional readers answer nullopt.
 * Failures read "invalid args `key` for command `name`: reason", and the reasons name the
 * offending value through describe. Session metrics are accepted either as an object or as a
 * six-element array in the fields' fixed order.
 */
#include "lib/command_args.h"

#include <limits>
#include <utility>

namespace tq {

namespace {

using nlohmann::json;

// Strings longer than this many bytes are shortened inside error reasons.
constexpr std::size_t kShownTextBytes = 40;

// How a rejected value is named in a reason: its JSON type and, for scalars, its value.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            // For example, true gives "boolean `true`" and -3 gives "integer `-3`".
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            // The number is written as nlohmann serialises it, e.g. 1.5 gives "floating point
            // `1.5`".
            return "floating point `" + value.dump() + "`";
        case json::value_t::string: {
            // Long page texts would swamp the error; cut at a UTF-8 character boundary.
            const auto& text = value.get_ref<const std::string&>();
            if (text.size() <= kShownTextBytes) {
                // A short string is shown quoted and escaped; the replace handler keeps invalid
                // UTF-8 from throwing while the reason is built.
                return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
            }
            // text.size() > 40 here, so text[40] exists. When it is a continuation byte
            // (10xxxxxx), the cut moves back to the start of that character. Example: 39 ASCII
            // bytes followed by a two-byte character at bytes 39–40 gives cut = 39, so 39 bytes
            // are shown, then "... (41 bytes)".
            std::size_t cut = kShownTextBytes;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            return "string " +
                   json(text.substr(0, cut)).dump(-1, ' ', false, json::error_handler_t::replace) + "... (" +
                   std::to_string(text.size()) + " bytes)";
        }
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        case json::value_t::binary:
            return "binary data";
        // A discarded value, the parser's marker for a dropped element, falls through to "invalid
        // JSON".
        case json::value_t::discarded:
            break;
    }
    return "invalid JSON";
}

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::string element_reason(std::size_t index, const std::string& reason) {
    return "element " + std::to_string(index) + ": " + reason;
}

// The value under key: nullptr when the key is missing or null. A raw payload or an argument value
// that is not an object is an error of its own. A JSON null payload counts as an empty object.
std::expected<const json*, std::string> lookup(const host::Invoke& call, std::string_view key) {
    // The payload either holds parsed JSON or raw bytes; raw bytes cannot carry named arguments.
    const auto* object = std::get_if<json>(&call.payload);
    if (object == nullptr) {
        return std::unexpected(invalid_args_text(
            call.command, key, "expected a JSON object of arguments, got a raw byte payload"));
    }
    // A null payload has no keys, so a required reader reports the key as missing and an optional
    // one answers nullopt.
    if (object->is_null()) return nullptr;
    if (!object->is_object()) {
        return std::unexpected(invalid_args_text(
            call.command, key, "expected a JSON object of arguments, got " + describe(*object)));
    }
    auto found = object->find(key);
    // {"key": null} and {} give the same result here; absent_required tells the two apart
    // afterwards.
    if (found == object->end() || found->is_null()) return nullptr;
    return &*found;
}

std::string missing_key(const host::Invoke& call, std::string_view key) {
    return invalid_args_text(call.command, key, "missing required key " + std::string(key));
}

// A required argument that is missing or null: "missing required key" when the key is not there,
// an invalid-type reason naming null when it is.
std::string absent_required(const host::Invoke& call, std::string_view key, std::string_view expected) {
    // Called only after lookup succeeded, so the payload is known to hold JSON and std::get cannot
    // throw.
    const auto& object = std::get<nlohmann::json>(call.payload);
    // For example, {"name": null} gives "invalid type: null, expected a string", while {} gives
    // "missing required key name".
    if (object.is_object() && object.contains(key)) {
        return invalid_args_text(call.command, key, invalid_type(nullptr, expected));
    }
    return missing_key(call, key);
}

// A JSON integer that is not negative. The parser stores those as unsigned, but values built in
// code from a signed type arrive as signed ones.
std::optional<std::uint64_t> non_negative_integer(const json& value) {
    // The text "5" parses as unsigned, while json(5) built from an int is signed; both yield 5. -1
    // yields nullopt.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::expected<std::uint64_t, std::string> u64_from_json(const json& value) {
    constexpr std::string_view kExpected = "an unsigned 64-bit integer";
    if (auto number = non_negative_integer(value)) return *number;
    // A negative integer is the right type with a wrong value, e.g. "invalid value: integer `-1`,
    // expected an unsigned 64-bit integer".
    if (value.is_number_integer()) return std::unexpected(invalid_value(value, kExpected));
    // Fractions, and integers beyond 64 bits (which the parser reads as floating point), fail here.
    return std::unexpected(invalid_type(value, kExpected));
}

std::expected<std::string, std::string> string_from_json(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected(invalid_type(value, "a string"));
}

constexpr std::string_view kMetricsExpected = "a SessionMetrics object or an array of 6 elements";

// Field order of the record, and of the array form.
enum class MetricsField { Source, TranscriptionMs, PasteMs, FormatMs, TotalToPasteMs, RecordedAt };
// The array form reads element i into kMetricsFields[i], and both object passes follow this order,
// so reordering the table changes what is accepted and which error appears first.
constexpr std::pair<MetricsField, std::string_view> kMetricsFields[] = {
    {MetricsField::Source, "source"},
    {MetricsField::TranscriptionMs, "transcription_ms"},
    {MetricsField::PasteMs, "paste_ms"},
    {MetricsField::FormatMs, "format_ms"},
    {MetricsField::TotalToPasteMs, "total_to_paste_ms"},
    {MetricsField::RecordedAt, "recorded_at"},
};

// Stores one present value into its field; null is only accepted for format_ms (absent).
std::expected<void, std::string> set_metrics_field(SessionMetrics& metrics, MetricsField field,
                                                   const json& value) {
    // Both lambdas read the captured value; the switch picks which field they write.
    auto store_u64 = [&](std::uint64_t& target) -> std::expected<void, std::string> {
        auto number = u64_from_json(value);
        if (!number) return std::unexpected(number.error());
        target = *number;
        return {};
    };
    auto store_string = [&](std::string& target) -> std::expected<void, std::string> {
        auto text = string_from_json(value);
        if (!text) return std::unexpected(text.error());
        target = std::move(*text);
        return {};
    };
    switch (field) {
        case MetricsField::Source:
            return store_string(metrics.source);
        case MetricsField::TranscriptionMs:
            return store_u64(metrics.transcription_ms);
        case MetricsField::PasteMs:
            return store_u64(metrics.paste_ms);
        case MetricsField::FormatMs: {
            // Only format_ms accepts null. For any other field, null reaches u64_from_json or
            // string_from_json and fails as "invalid type: null, …".
            if (value.is_null()) {
                metrics.format_ms.reset();
                return {};
            }
            auto number = u64_from_json(value);
            if (!number) return std::unexpected(number.error());
            metrics.format_ms = *number;
            return {};
        }
        case MetricsField::TotalToPasteMs:
            return store_u64(metrics.total_to_paste_ms);
        case MetricsField::RecordedAt:
            return store_string(metrics.recorded_at);
    }
    // Reached only for a value outside the enumeration; the record is left unchanged.
    return {};
}

std::string field_reason(std::string_view name, const std::string& reason) {
    return "field `" + std::string(name) + "`: " + reason;
}

std::expected<SessionMetrics, std::string> metrics_from_object(const json& object) {
    SessionMetrics metrics;
    // Wrong values are reported before missing keys, each in field order.
    for (const auto& [field, name] : kMetricsFields) {
        // Missing keys are skipped in this first pass. For example, {"source": 1} reports "field
        // `source`: invalid type: integer `1`, expected a string" even though other keys are
        // missing.
        auto found = object.find(name);
        if (found == object.end()) continue;
        if (auto stored = set_metrics_field(metrics, field, *found); !stored) {
            return std::unexpected(field_reason(name, stored.error()));
        }
    }
    // Only the six names are ever looked up, so extra keys in the object are ignored. An absent
    // format_ms keeps the record's default.
    for (const auto& [field, name] : kMetricsFields) {
        if (field != MetricsField::FormatMs && !object.contains(name)) {
            return std::unexpected("missing field `" + std::string(name) + "`");
        }
    }
    return metrics;
}

std::expected<SessionMetrics, std::string> metrics_from_array(const json& array) {
    constexpr std::size_t kSize = std::size(kMetricsFields);
    // A 5-element array is reported as too short and a 7-element one as too long, each with its
    // length.
    if (array.size() < kSize) {
        return std::unexpected("invalid length " + std::to_string(array.size()) +
                               ": too short for SessionMetrics, expected an array of 6 elements");
    }
    if (array.size() > kSize) {
        return std::unexpected("invalid length " + std::to_string(array.size()) +
                               ": too long for SessionMetrics, expected an array of 6 elements");
    }
    SessionMetrics metrics;
    for (std::size_t i = 0; i < kSize; ++i) {
        const auto& [field, name] = kMetricsFields[i];
        // A null at index 3 (format_ms) is accepted. Other errors carry both the position and the
        // name, e.g. "element 0: field `source`: …".
        if (auto stored = set_metrics_field(metrics, field, array[i]); !stored) {
            return std::unexpected(element_reason(i, field_reason(name, stored.error())));
        }
    }
    return metrics;
}

}  // namespace

// For example, key "name", command "x" and reason "r" give "invalid args `name` for command `x`:
// r".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// Linear search over the declaration table; the first entry with this exact name wins, and nullptr
// means the command is unknown.
const CommandDecl* find_command_decl(std::string_view name) {
    for (const CommandDecl& decl : kCommandDecls) {
        if (decl.name == name) return &decl;
    }
    return nullptr;
}

std::expected<std::string, std::string> read_text(const host::Invoke& call, std::string_view key) {
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::unexpected(absent_required(call, key, "a string"));
    auto text = string_from_json(**value);
    if (!text) return std::unexpected(invalid_args_text(call.command, key, text.error()));
    return text;
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const host::Invoke& call,
                                                                          std::string_view key) {
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::nullopt;
    auto text = string_from_json(**value);
    if (!text) return std::unexpected(invalid_args_text(call.command, key, text.error()));
    return std::optional<std::string>(std::move(*text));
}

std::expected<bool, std::string> read_bool(const host::Invoke& call, std::string_view key) {
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::unexpected(absent_required(call, key, "a boolean"));
    // There is no coercion: the string "true" or the number 1 is rejected.
    if (!(*value)->is_boolean()) {
        return std::unexpected(invalid_args_text(call.command, key, invalid_type(**value, "a boolean")));
    }
    return (*value)->get<bool>();
}

std::expected<std::optional<bool>, std::string> read_optional_bool(const host::Invoke& call,
                                                                   std::string_view key) {
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::nullopt;
    if (!(*value)->is_boolean()) {
        return std::unexpected(invalid_args_text(call.command, key, invalid_type(**value, "a boolean")));
    }
    return std::optional<bool>((*value)->get<bool>());
}

std::expected<std::optional<std::vector<std::string>>, std::string> read_optional_texts(
    const host::Invoke& call, std::string_view key) {
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::nullopt;
    const json& array = **value;
    if (!array.is_array()) {
        return std::unexpected(
            invalid_args_text(call.command, key, invalid_type(array, "an array of strings")));
    }
    std::vector<std::string> texts;
    texts.reserve(array.size());
    // One bad element fails the whole read, so no partial list is returned. ["a", 2] gives
    // "element 1: invalid type: integer `2`, expected a string".
    for (std::size_t i = 0; i < array.size(); ++i) {
        auto text = string_from_json(array[i]);
        if (!text)
            return std::unexpected(invalid_args_text(call.command, key, element_reason(i, text.error())));
        texts.push_back(std::move(*text));
    }
    return std::optional<std::vector<std::string>>(std::move(texts));
}

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const host::Invoke& call,
                                                                 std::string_view key) {
    constexpr std::string_view kExpected = "a byte from 0 to 255";
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::unexpected(absent_required(call, key, "an array of bytes"));
    const json& array = **value;
    if (!array.is_array()) {
        return std::unexpected(
            invalid_args_text(call.command, key, invalid_type(array, "an array of bytes")));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        const json& element = array[i];
        // Accepted values are 0 to 255. 256 and -1 are integers and get "invalid value"; 1.5 and
        // "1" get "invalid type".
        if (auto number = non_negative_integer(element); number && *number <= 255) {
            bytes.push_back(static_cast<std::uint8_t>(*number));
            continue;
        }
        std::string reason = element.is_number_integer() ? invalid_value(element, kExpected)
                                                         : invalid_type(element, kExpected);
        return std::unexpected(invalid_args_text(call.command, key, element_reason(i, reason)));
    }
    return bytes;
}

std::expected<SessionMetrics, std::string> session_metrics_from_json(const nlohmann::json& value) {
    // Any other JSON type, including a string or a number, is rejected with the expected form
    // named in the reason.
    if (value.is_object()) return metrics_from_object(value);
    if (value.is_array()) return metrics_from_array(value);
    return std::unexpected(invalid_type(value, kMetricsExpected));
}

std::expected<SessionMetrics, std::string> read_session_metrics(const host::Invoke& call,
                                                                std::string_view key) {
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::unexpected(absent_required(call, key, kMetricsExpected));
    auto metrics = session_metrics_from_json(**value);
    if (!metrics) return std::unexpected(invalid_args_text(call.command, key, metrics.error()));
    return metrics;
}

std::expected<std::shared_ptr<host::Channel>, std::string> read_channel(const host::Invoke& call,
                                                                        std::string_view key) {
    constexpr std::string_view kExpected = "a channel reference";
    auto value = lookup(call, key);
    if (!value) return std::unexpected(value.error());
    if (*value == nullptr) return std::unexpected(absent_required(call, key, kExpected));
    const json& reference = **value;
    auto reject = [&](std::string reason) {
        return std::unexpected(invalid_args_text(call.command, key, reason));
    };
    // Exactly the shape the page's bridge writes: one key, the channel's id.
    if (!reference.is_object() || reference.size() != 1) return reject(invalid_type(reference, kExpected));
    auto id_value = reference.find(kChannelKey);
    if (id_value == reference.end()) return reject(invalid_type(reference, kExpected));
    auto number = non_negative_integer(*id_value);
    // Negative ids, fractions and ids above 4294967295 are all rejected before the narrowing cast
    // below.
    if (!number || *number > std::numeric_limits<std::uint32_t>::max()) {
        return reject("channel id: " + invalid_type(*id_value, "an unsigned 32-bit integer"));
    }
    auto id = static_cast<std::uint32_t>(*number);
    // Without a resolver on the call no channel can be found. A resolver that answers null means
    // the id does not belong to the calling page; both cases are rejected.
    std::shared_ptr<host::Channel> channel = call.channel ? call.channel(id) : nullptr;
    if (channel == nullptr) {
        return reject("invalid value: channel " + std::to_string(id) +
                      " is not a channel of the calling page");
    }
    return channel;
}

std::expected<std::vector<ArgValue>, std::string> extract_args(const host::Invoke& call,
                                                               const CommandDecl& decl) {
    std::vector<ArgValue> values;
    values.reserve(decl.args.size());
    // Moves a reader's value into the list, or hands its error back.
    auto take = [&values](auto&& read) -> std::optional<std::string> {
        if (!read) return std::move(read.error());
        values.emplace_back(std::move(*read));
        return std::nullopt;
    };
    for (const ArgDecl& arg : decl.args) {
        std::optional<std::string> error;
        switch (arg.kind) {
            case ArgKind::App:
            case ArgKind::State:
                // App and State get placeholders so the later positions still line up; these
                // arguments are not read from the page.
                values.emplace_back(std::monostate{});
                break;
            case ArgKind::Text:
                error = take(read_text(call, arg.key));
                break;
            case ArgKind::OptionalText:
                error = take(read_optional_text(call, arg.key));
                break;
            case ArgKind::Bool:
                error = take(read_bool(call, arg.key));
                break;
            case ArgKind::OptionalBool:
                error = take(read_optional_bool(call, arg.key));
                break;
            case ArgKind::OptionalTexts:
                error = take(read_optional_texts(call, arg.key));
                break;
            case ArgKind::Bytes:
                error = take(read_bytes(call, arg.key));
                break;
            case ArgKind::Metrics:
                error = take(read_session_metrics(call, arg.key));
                break;
            case ArgKind::Channel:
                error = take(read_channel(call, arg.key));
                break;
        }
        // The first failure ends extraction, and the values collected so far are discarded.
        if (error) return std::unexpected(std::move(*error));
    }
    return values;
}

}  // namespace tq
