/*
 * Holds the bodies of the audio commands; each turns a result from the audio module into JSON text
 * through dump_json, or passes the module's error text through unchanged. Every body except device
 * listing takes the recorder slot and refuses with kPoisonedLock when the slot is poisoned. The
 * health snapshot gathers the device list, the recorder format and the last error, taking the
 * recorder slot and then the last_error slot one after the other, never both at once.
 */
#include "lib/audio_commands.h"

#include <memory>
#include <utility>

#include "audio/audio_recorder.h"
#include "audio/pcm_dump.h"
#include "common/unicode_text.h"
#include "lib/json_forms.h"

namespace tq {
namespace {

constexpr const char* kNullResult = "null";

}  // namespace

std::expected<std::vector<std::string>, std::string> list_audio_devices(AppState& state) {
    // The input pointer is copied out inside an inner scope, so the recorder slot is released
    // before the devices are enumerated.
    std::shared_ptr<platform::AudioInput> input;
    {
        auto recorder = state.recorder.lock();
        input = recorder->deps.input;
    }
    // An empty input pointer means there is no audio layer to ask, so the listing fails here
    // instead of dereferencing null.
    if (!input) return std::unexpected("the audio layer is not available");
    return audio::input_device_names(*input);
}

CommandReply get_audio_devices_command(host::AppHandle* app) {
    if (app == nullptr) return std::unexpected("the application handle is not available");
    // The state is looked up through the handle, which answers null when no AppState was
    // registered.
    auto state = app->state<AppState>();
    if (state == nullptr) return std::unexpected("the application state is not available");
    auto names = list_audio_devices(*state);
    if (!names) return std::unexpected(std::move(names.error()));
    return dump_json(nlohmann::ordered_json(*names));
}

CommandReply set_audio_device_command(AppState& state, std::optional<std::string> name) {
    auto recorder = state.recorder.lock();
    if (recorder.poisoned()) return std::unexpected(kPoisonedLock);
    // A name such as "  " becomes nullopt, which set_input_device treats as the default device.
    if (name && is_blank(*name)) name.reset();
    if (auto done = audio::set_input_device(*recorder, std::move(name)); !done) {
        return std::unexpected(std::move(done.error()));
    }
    // Success answers the JSON text "null", not an empty string.
    return kNullResult;
}

CommandReply get_audio_format_info_command(AppState& state) {
    auto recorder = state.recorder.lock();
    if (recorder.poisoned()) return std::unexpected(kPoisonedLock);
    auto format = audio::read_audio_format(*recorder);
    if (!format) return std::unexpected(std::move(format.error()));
    return dump_json(json_form(*format));
}

std::expected<std::string, std::string> save_last_recording(AppState& state,
                                                            const std::filesystem::path& path) {
    auto recorder = state.recorder.lock();
    if (recorder.poisoned()) return std::unexpected(kPoisonedLock);
    // The recorder slot stays locked until the file has been written, so no other command can
    // start a capture in between.
    auto pcm = audio::stop_and_take_pcm(*recorder);
    if (!pcm) return std::unexpected(std::move(pcm.error()));
    if (auto written = audio::write_owner_only_file(path, pcm->bytes); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // For example, 32000 bytes at 16000 Hz and 1 channel gives "Saved 32000 bytes to <path> (16000
    // Hz, 1 ch, pcm_s16le)".
    return "Saved " + std::to_string(pcm->bytes.size()) + " bytes to " + path.string() + " (" +
           std::to_string(pcm->sample_rate) + " Hz, " + std::to_string(pcm->channels) + " ch, pcm_s16le)";
}

CommandReply save_last_recording_command(AppState& state) {
    auto saved = save_last_recording(state, audio::kLastRecordingPath);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return dump_json(nlohmann::ordered_json(*saved));
}

CommandReply get_health_snapshot_command(AppState& state) {
    HealthSnapshot snapshot;
    // list_audio_devices takes the recorder slot itself, so it is called before this function
    // takes that slot in the block below.
    auto devices = list_audio_devices(state);
    if (!devices) return std::unexpected(std::move(devices.error()));
    snapshot.audio_devices = std::move(*devices);
    {
        auto recorder = state.recorder.lock();
        if (recorder.poisoned()) return std::unexpected(kPoisonedLock);
        auto format = audio::read_audio_format(*recorder);
        if (!format) return std::unexpected(std::move(format.error()));
        snapshot.audio_format = std::move(*format);
    }
    {
        auto last_error = state.last_error.lock();
        if (last_error.poisoned()) return std::unexpected(kPoisonedLock);
        // The optional error text is copied, so the last_error slot keeps its value after the
        // snapshot.
        snapshot.last_error = *last_error;
    }
    return dump_json(json_form(snapshot));
}

}  // namespace tq
