// start_capture: device choice, input-format negotiation and the start of the capture thread.

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "audio/audio_recorder.h"
#include "audio/capture_thread.h"

namespace tq::audio {
namespace {

using platform::AudioDevice;
using platform::InputConfigRange;
using platform::SampleFormatTag;

constexpr std::uint32_t kWantedRate = 16000;

struct Negotiated {
    std::uint32_t sample_rate;
    std::uint16_t channels;
    SampleFormatTag sample_format;
};

// The stored name's device, the first whose name matches byte for byte; else the default.
std::expected<std::shared_ptr<AudioDevice>, std::string> choose_device(
    platform::AudioInput& input, const std::optional<std::string>& wanted) {
    if (wanted) {
        auto devices = input.input_devices();
        if (!devices) return std::unexpected(std::move(devices.error()));
        for (const auto& device : *devices) {
            auto name = device->name();
            if (name && *name == *wanted) return device;
        }
        // A device that is gone (unplugged) falls back to the default without a message.
    }
    auto fallback = input.default_input_device();
    if (!fallback) return std::unexpected("No input device found");
    return fallback;
}

bool is_16k_mono(const InputConfigRange& range) {
    return range.channels == 1 && range.min_sample_rate <= kWantedRate &&
           range.max_sample_rate >= kWantedRate;
}

int rank(SampleFormatTag format) {
    switch (format) {
        case SampleFormatTag::I16:
            return 2;
        case SampleFormatTag::F32:
            return 1;
        default:
            return 0;
    }
}

// 16 kHz mono in the best-ranked format the device lists (the last of equal rank), else the
// device's default configuration.
std::expected<Negotiated, std::string> negotiate(AudioDevice& device) {
    auto first = device.supported_input_configs();
    bool offers_16k_mono = first && std::any_of(first->begin(), first->end(), is_16k_mono);
    if (offers_16k_mono) {
        auto second = device.supported_input_configs();
        if (!second) return std::unexpected(std::move(second.error()));
        std::optional<InputConfigRange> best;
        for (const InputConfigRange& range : *second) {
            if (is_16k_mono(range) && (!best || rank(range.sample_format) >= rank(best->sample_format))) {
                best = range;
            }
        }
        if (!best) return std::unexpected("No 16 kHz mono input config");
        return Negotiated{kWantedRate, 1, best->sample_format};
    }
    auto fallback = device.default_input_config();
    if (!fallback) return std::unexpected(std::move(fallback.error()));
    return Negotiated{fallback->sample_rate, fallback->channels, fallback->sample_format};
}

template <typename T>
std::expected<void, std::string> store(Slot<T>& slot, T value) {
    auto guard = slot.lock();
    if (guard.poisoned()) return std::unexpected(kPoisonedLock);
    *guard = std::move(value);
    return {};
}

std::string format_info_payload(const Negotiated& format) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["sample_rate"] = format.sample_rate;
    payload["channels"] = format.channels;
    payload["sample_format"] = sample_format_text(format.sample_format);
    return payload.dump();
}

}  // namespace

std::expected<void, std::string> start_capture(AudioRecorder& recorder, host::AppHandle& app) {
    std::optional<std::string> wanted;
    {
        auto stored = recorder.device_name->lock();
        if (stored.poisoned()) return std::unexpected(kPoisonedLock);
        wanted = *stored;
    }
    auto device = choose_device(*recorder.deps.input, wanted);
    if (!device) return std::unexpected(std::move(device.error()));
    auto device_name = (*device)->name();
    if (!device_name) return std::unexpected(std::move(device_name.error()));
    auto format = negotiate(**device);
    if (!format) return std::unexpected(std::move(format.error()));

    if (auto done = store(*recorder.sample_rate, format->sample_rate); !done) return done;
    if (auto done = store(*recorder.channels, format->channels); !done) return done;
    if (auto done = store(*recorder.sample_format, std::string(sample_format_text(format->sample_format)));
        !done) {
        return done;
    }

    if (format->sample_rate != kWantedRate || format->channels != 1) {
        recorder.deps.report("Warning: negotiated WASAPI input is " + std::to_string(format->sample_rate) +
                             "Hz/" + std::to_string(format->channels) +
                             "ch (expected 16000Hz/1ch); software normalization to 16000Hz mono PCM will be "
                             "applied.");
        // A live stream takes 16 kHz mono only; without the tap it gets no audio, which the
        // dictation start checks for.
        (void)detach_stream_tap(recorder);
    }

    try {
        app.emit("audio-format-info", format_info_payload(*format));
    } catch (...) {
        // The page misses one format report; the capture does not depend on it.
    }

    // This capture's own flag: the capture before it (if any) ends when the flag is swapped below,
    // instead of adding its audio to the new recording.
    auto recording = std::make_shared<std::atomic<bool>>(false);
    CaptureContext context;
    context.device = *device;
    context.stream = {format->channels, format->sample_rate};
    context.sample_format = format->sample_format;
    context.device_name = std::move(*device_name);
    context.normalize_capture_volume = recorder.deps.normalize_capture_volume;
    context.sleep = recorder.deps.sleep;
    context.shared.app = &app;
    context.shared.channels = format->channels;
    context.shared.recording = recording;
    context.shared.samples = recorder.samples;
    context.shared.stream_tap = recorder.stream_tap;
    // 50 ms in the past, so that the first buffer is reported.
    context.shared.level_throttle = std::make_shared<LevelThrottle>(recorder.deps.now() - kLevelInterval);
    context.shared.now = recorder.deps.now;
    context.shared.report = recorder.deps.report;

    {
        auto samples = recorder.samples->lock();
        if (samples.poisoned()) return std::unexpected(kPoisonedLock);
        samples->clear();
    }

    recorder.recording->exchange(false);
    recorder.recording = recording;
    recording->exchange(true);
    try {
        std::thread(run_capture_thread, std::move(context)).detach();
    } catch (const std::system_error& e) {
        recording->exchange(false);
        return std::unexpected(std::string("Failed to start the capture thread: ") + e.what());
    }
    return {};
}

}  // namespace tq::audio
