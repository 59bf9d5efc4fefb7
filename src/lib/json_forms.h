#pragma once
// The JSON forms of the records that command results carry to the page.
//
// Pure; any thread. json_form() builds the record's object with its keys in the fixed order;
// dump_json() writes compact text: unsigned 64-bit integers exact, floats in the shortest form that
// reads back to the same value (always with a fraction or an exponent), non-finite floats as null,
// and bytes that are not valid UTF-8 as U+FFFD. Neither throws for these records.

#include <string>

#include <nlohmann/json.hpp>

#include "audio/audio_format_info.h"
#include "lib/focused_app.h"
#include "lib/health_snapshot.h"
#include "lib/session_metrics.h"
#include "lib/transcription_result.h"
#include "local_whisper/model_file.h"

namespace tq {

[[nodiscard]] nlohmann::ordered_json json_form(const TranscriptionResult& result);
[[nodiscard]] nlohmann::ordered_json json_form(const FocusedApp& app);
[[nodiscard]] nlohmann::ordered_json json_form(const audio::AudioFormatInfo& format);
[[nodiscard]] nlohmann::ordered_json json_form(const HealthSnapshot& snapshot);
// format_ms is left out, key and all, when absent.
[[nodiscard]] nlohmann::ordered_json json_form(const SessionMetrics& metrics);
[[nodiscard]] nlohmann::ordered_json json_form(const local_whisper::ModelStatus& status);

[[nodiscard]] std::string dump_json(const nlohmann::ordered_json& value);

}  // namespace tq
