/*
 * Builds ordered_json objects for the records that command results carry, inserting keys in a
 * fixed order, and writes them as compact text through its own recursive writer. The writer walks
 * objects and arrays itself so that every float, at any depth, goes through append_double. Keys,
 * strings, integers, booleans and null are left to nlohmann's dump, with invalid UTF-8 replaced.
 */
#include "lib/json_forms.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tq {

namespace {

using nlohmann::ordered_json;

// std::to_chars without a format gives the shortest text that reads back to the same double;
// nlohmann's own writer does not promise the shortest in every case.
void append_double(std::string& out, double value) {
    // NaN and infinities have no JSON number form, so they become null wherever they sit.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    // Example: 3.0 prints as "3" and gets ".0" appended, while 0.1 and 1e+21 already contain '.'
    // or 'e' and stay as they are.
    out += text;
    // A whole number must still read as a float on the page's side of the contract.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append(std::string& out, const ordered_json& value) {
    switch (value.type()) {
        case ordered_json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ',';
                first = false;
                // The key is written as a one-element json string, so it gets the same escaping
                // and U+FFFD replacement as string values.
                out += ordered_json(key).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
                out += ':';
                append(out, item);
            }
            out += '}';
            return;
        }
        case ordered_json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                append(out, item);
            }
            out += ']';
            return;
        }
        case ordered_json::value_t::number_float:
            append_double(out, value.get<double>());
            return;
        default:
            // Integers keep nlohmann's exact text, so an unsigned 64-bit value is never routed
            // through a double.
            out += value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
            return;
    }
}

}  // namespace

ordered_json json_form(const TranscriptionResult& result) {
    ordered_json out = ordered_json::object();
    out["text"] = result.text;
    out["source"] = result.source;
    out["transcription_ms"] = result.transcription_ms;
    // A non-finite duration is stored as null in the object itself, not only in dump_json's text,
    // so other writers of this object see null too.
    if (std::isfinite(result.audio_duration_seconds)) {
        out["audio_duration_seconds"] = result.audio_duration_seconds;
    } else {
        out["audio_duration_seconds"] = nullptr;
    }
    return out;
}

ordered_json json_form(const FocusedApp& app) {
    ordered_json out = ordered_json::object();
    out["name"] = app.name;
    out["className"] = app.className;
    out["exe"] = app.exe;
    return out;
}

ordered_json json_form(const audio::AudioFormatInfo& format) {
    ordered_json out = ordered_json::object();
    out["sample_rate"] = format.sample_rate;
    out["channels"] = format.channels;
    out["sample_format"] = format.sample_format;
    return out;
}

ordered_json json_form(const HealthSnapshot& snapshot) {
    ordered_json out = ordered_json::object();
    out["audio_devices"] = snapshot.audio_devices;
    out["audio_format"] = json_form(snapshot.audio_format);
    // An absent last_error keeps its key with a null value, unlike format_ms in the metrics form.
    out["last_error"] = snapshot.last_error ? ordered_json(*snapshot.last_error) : ordered_json(nullptr);
    return out;
}

ordered_json json_form(const SessionMetrics& metrics) {
    ordered_json out = ordered_json::object();
    out["source"] = metrics.source;
    out["transcription_ms"] = metrics.transcription_ms;
    out["paste_ms"] = metrics.paste_ms;
    if (metrics.format_ms) out["format_ms"] = *metrics.format_ms;
    out["total_to_paste_ms"] = metrics.total_to_paste_ms;
    out["recorded_at"] = metrics.recorded_at;
    return out;
}

ordered_json json_form(const local_whisper::ModelStatus& status) {
    ordered_json out = ordered_json::object();
    out["downloaded"] = status.downloaded;
    out["path"] = status.path;
    out["bytes"] = status.bytes;
    out["expected_bytes"] = status.expected_bytes;
    return out;
}

std::string dump_json(const ordered_json& value) {
    std::string out;
    // append recurses once per nesting level.
    append(out, value);
    return out;
}

}  // namespace tq
