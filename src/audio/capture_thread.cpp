#include "audio/capture_thread.h"

#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "audio/mono_mix.h"

namespace tq::audio {
namespace {

using platform::SampleFormatTag;

constexpr int kVolumeAttempts = 40;
constexpr std::chrono::milliseconds kPollInterval{100};

// The common steps of every data callback; `convert` makes mono 16-bit samples of the buffer.
template <typename Sample, typename Convert>
void on_input(std::span<const Sample> data, const CaptureShared& shared, Convert convert) {
    if (!shared.recording->load()) return;
    report_audio_level(*shared.app, *shared.level_throttle, buffer_rms(data, shared.channels), shared.now);
    auto recording = shared.samples->lock();
    if (recording.poisoned()) return;
    std::vector<std::int16_t> mono = convert(data);
    push_mono_samples(mono, *recording, *shared.stream_tap);
}

// The data callback for the stream kind of `format`; empty for formats without one.
std::optional<platform::DataCallback> data_callback_for(SampleFormatTag format, const CaptureShared& shared) {
    // An exception must not reach the layer's thread; the lock it escaped from is poisoned by then.
    auto guarded = [shared](auto body) {
        return [shared, body](const platform::InputSamples& buffer) {
            try {
                body(buffer, shared);
            } catch (...) {
            }
        };
    };
    switch (format) {
        case SampleFormatTag::I16:
            return guarded([](const platform::InputSamples& buffer, const CaptureShared& s) {
                if (auto* data = std::get_if<std::span<const std::int16_t>>(&buffer)) on_input_i16(*data, s);
            });
        case SampleFormatTag::U16:
            return guarded([](const platform::InputSamples& buffer, const CaptureShared& s) {
                if (auto* data = std::get_if<std::span<const std::uint16_t>>(&buffer)) on_input_u16(*data, s);
            });
        case SampleFormatTag::F32:
            return guarded([](const platform::InputSamples& buffer, const CaptureShared& s) {
                if (auto* data = std::get_if<std::span<const float>>(&buffer)) on_input_f32(*data, s);
            });
        default:
            return std::nullopt;
    }
}

bool volume_ready(const CaptureContext& context) {
    try {
        return context.normalize_capture_volume(context.device_name);
    } catch (...) {
        return false;
    }
}

void capture(CaptureContext& context) {
    const auto& report = context.shared.report;
    auto on_data = data_callback_for(context.sample_format, context.shared);
    if (!on_data) {
        report("Unsupported sample format: " +
               std::string(platform::sample_format_name(context.sample_format)));
        return;
    }
    CaptureShared for_errors = context.shared;
    auto stream = context.device->build_input_stream(
        context.stream, context.sample_format, std::move(*on_data),
        [for_errors](const std::string& error) { on_input_error(error, for_errors); });
    if (!stream) {
        report("Failed to build input stream: " + stream.error());
        return;
    }
    if (auto played = (*stream)->play(); !played) {
        report("Failed to play input stream: " + played.error());
        return;
    }

    // The volume set-up does not look at the flag: a capture stopped now keeps its stream (adding
    // nothing) until the attempts are over.
    bool ready = false;
    for (int attempt = 0; attempt < kVolumeAttempts; ++attempt) {
        if (volume_ready(context)) {
            ready = true;
            break;
        }
        if (attempt == kVolumeAttempts - 1) {
            report("Windows capture volume control not initialized for device: " + context.device_name);
        }
        context.sleep(kPollInterval);
    }

    unsigned polls = 0;
    while (context.shared.recording->load()) {
        if (!ready && polls < kVolumeAttempts) ready = volume_ready(context);
        if (polls < std::numeric_limits<unsigned>::max()) ++polls;
        context.sleep(kPollInterval);
    }
    (*stream)->close();
}

}  // namespace

void on_input_f32(std::span<const float> data, const CaptureShared& shared) {
    on_input(data, shared, [&](std::span<const float> d) { return mono_from_f32(d, shared.channels); });
}

void on_input_i16(std::span<const std::int16_t> data, const CaptureShared& shared) {
    on_input(data, shared,
             [&](std::span<const std::int16_t> d) { return mono_from_i16(d, shared.channels); });
}

void on_input_u16(std::span<const std::uint16_t> data, const CaptureShared& shared) {
    on_input(data, shared, [&](std::span<const std::uint16_t> d) {
        std::vector<std::int16_t> signed_samples = u16_to_i16(d);
        return mono_from_i16(signed_samples, shared.channels);
    });
}

void on_input_error(const std::string& error, const CaptureShared& shared) {
    shared.report("Audio error: " + error);
}

void run_capture_thread(CaptureContext context) {
    try {
        capture(context);
    } catch (const std::exception& e) {
        // Nothing may escape a detached thread; the stream closed on the way out.
        context.shared.report(std::string("Capture thread failed: ") + e.what());
    } catch (...) {
        context.shared.report("Capture thread failed");
    }
    // The device (and the audio layer it holds) goes first: whoever watches the other parts of the
    // context go knows that the thread no longer touches the layer.
    context.device.reset();
}

}  // namespace tq::audio
