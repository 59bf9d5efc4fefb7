#pragma once
// The microphone recorder shared by the dictation commands, the capture thread and the device
// callbacks.
//
// The recorder sits in AppState's `recorder` slot; every operation here expects the caller to hold
// that slot and takes the recorder's own locks inside it, one at a time, in the order device_name,
// sample_rate, channels, sample_format, stream_tap, samples (read_audio_format alone holds the three
// format locks together). The capture thread and the callbacks get clones of the handles, never
// the recorder. Errors are the user-facing text, passed on unchanged; a poisoned inner lock answers
// kPoisonedLock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_channel.h"
#include "audio/audio_format_info.h"
#include "audio/level_meter.h"
#include "audio/recorded_pcm.h"
#include "audio/stream_tap.h"
#include "common/slot.h"
#include "host/app_handle.h"
#include "platform/audio_input.h"

namespace tq::audio {

// What the recorder needs from outside. Each one left empty is bound to the real one (the
// platform's audio layer, the capture-volume control, the steady clock, sleeping, standard error);
// tests bind fakes.
struct RecorderDeps {
    std::shared_ptr<platform::AudioInput> input;
    // Raises a near-silent capture volume of the named device; true when the volume is usable.
    std::function<bool(const std::string& device_name)> normalize_capture_volume;
    std::function<Clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Writes one line to standard error (the line break is added).
    std::function<void(const std::string& line)> report;
};

struct AudioRecorder {
    explicit AudioRecorder(RecorderDeps dependencies);

    // True while a capture runs; the capture thread and the callbacks stop on false. Each capture
    // has a flag of its own, so a new start ends the capture before it.
    std::shared_ptr<std::atomic<bool>> recording;
    // Mono samples at the device's rate.
    std::shared_ptr<Slot<std::vector<std::int16_t>>> samples;
    // The last negotiated input format (16000, 1, "i16" before the first capture).
    std::shared_ptr<Slot<std::uint32_t>> sample_rate;
    std::shared_ptr<Slot<std::uint16_t>> channels;
    std::shared_ptr<Slot<std::string>> sample_format;
    // The chosen input device by name; empty means the default device.
    std::shared_ptr<Slot<std::optional<std::string>>> device_name;
    std::shared_ptr<TapSlot> stream_tap;

    RecorderDeps deps;  // complete, set at creation, never changed
};

// The recorder on the real dependencies, or on those given.
[[nodiscard]] AudioRecorder create_recorder();
[[nodiscard]] AudioRecorder create_recorder(RecorderDeps deps);

// "i16", "u16", "f32", otherwise "unknown".
[[nodiscard]] std::string_view sample_format_text(platform::SampleFormatTag format);

// The names of the layer's input devices in its order; a device whose name cannot be read is left
// out. Fails with the layer's text when it cannot list them.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> input_device_names(
    platform::AudioInput& input);

// Takes effect at the next start_capture.
[[nodiscard]] std::expected<void, std::string> set_input_device(AudioRecorder& recorder,
                                                                std::optional<std::string> name);

[[nodiscard]] std::expected<AudioFormatInfo, std::string> read_audio_format(AudioRecorder& recorder);

// Chooses the device and the input format, records the format, emits "audio-format-info", empties
// the recording and starts a detached capture thread. Returns before the device delivers anything;
// a stream that fails to open is reported by that thread on standard error. Errors: "No input
// device found", "No 16 kHz mono input config", the layer's texts, kPoisonedLock. When the format
// is not 16 kHz mono it writes a warning line and removes the stream tap.
[[nodiscard]] std::expected<void, std::string> start_capture(AudioRecorder& recorder, host::AppHandle& app);

// Ends the capture (without waiting for its thread), empties the recording and removes the tap.
[[nodiscard]] std::expected<void, std::string> cancel_capture(AudioRecorder& recorder);

// Ends the capture and returns the recording as 16 kHz mono 16-bit little-endian PCM, converting
// from the device rate. The recording stays in the recorder. Errors: "No audio captured",
// "Invalid input sample rate 0", the converter's texts, kPoisonedLock.
[[nodiscard]] std::expected<RecordedPcm, std::string> stop_and_take_pcm(AudioRecorder& recorder);

// The live-stream tap (see stream_tap.h). attach replaces any tap; flush sends what is pending as
// one chunk and never fails; detach drops the tap and what it holds.
[[nodiscard]] std::expected<void, std::string> attach_stream_tap(AudioRecorder& recorder, AudioSender sender,
                                                                 std::uint32_t sample_rate);
void flush_stream_tap(AudioRecorder& recorder);
[[nodiscard]] std::expected<void, std::string> detach_stream_tap(AudioRecorder& recorder);

}  // namespace tq::audio
