/*
 * Builds the audio recorder and the free functions that act on its shared slots: choosing a
 * device, reading the negotiated format, cancelling, stopping and taking the recording, and
 * attaching the stream tap that feeds a live session. Each slot sits behind a shared_ptr and is
 * read through lock(). Every function here that locks a slot itself returns kPoisonedLock when
 * that lock reports poisoned. Capture is stopped by clearing the recording flag before the samples
 * are touched.
 */
#include "audio/audio_recorder.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "audio/capture_volume.h"
#include "audio/pcm_conversion.h"

namespace tq::audio {

namespace {

// The real dependency for each one left empty.
RecorderDeps completed(RecorderDeps deps) {
    // Each empty member is replaced on its own, so a caller may supply only some dependencies and
    // get the real ones for the rest.
    if (!deps.input) deps.input = platform::create_audio_input();
    if (!deps.normalize_capture_volume) {
        deps.normalize_capture_volume = [](const std::string& name) {
            return normalize_capture_volume(name);
        };
    }
    if (!deps.now) deps.now = [] { return Clock::now(); };
    if (!deps.sleep)
        deps.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    if (!deps.report) {
        deps.report = [](const std::string& line) {
            // One write per line, so lines of different threads do not interleave.
            std::string text = line + "\n";
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
        };
    }
    return deps;
}

}  // namespace

// Until a capture stores its negotiated format, the recorder reports 16000 Hz, 1 channel, "i16",
// no chosen device, empty samples, no tap and not recording.
AudioRecorder::AudioRecorder(RecorderDeps dependencies)
    : recording(std::make_shared<std::atomic<bool>>(false)),
      samples(std::make_shared<Slot<std::vector<std::int16_t>>>()),
      sample_rate(std::make_shared<Slot<std::uint32_t>>(16000)),
      channels(std::make_shared<Slot<std::uint16_t>>(1)),
      sample_format(std::make_shared<Slot<std::string>>("i16")),
      device_name(std::make_shared<Slot<std::optional<std::string>>>()),
      stream_tap(std::make_shared<TapSlot>()),
      deps(completed(std::move(dependencies))) {}

AudioRecorder create_recorder(RecorderDeps deps) { return AudioRecorder(std::move(deps)); }

AudioRecorder create_recorder() { return AudioRecorder(RecorderDeps{}); }

// Gives the word stored in sample_format, for example F32 gives "f32"; any tag outside the three
// listed gives "unknown".
std::string_view sample_format_text(platform::SampleFormatTag format) {
    switch (format) {
        case platform::SampleFormatTag::I16:
            return "i16";
        case platform::SampleFormatTag::U16:
            return "u16";
        case platform::SampleFormatTag::F32:
            return "f32";
        default:
            return "unknown";
    }
}

// Fails only when listing the devices fails. A device whose name() gives nothing is skipped, so
// the list can be shorter than the device count.
std::expected<std::vector<std::string>, std::string> input_device_names(platform::AudioInput& input) {
    auto devices = input.input_devices();
    if (!devices) return std::unexpected(std::move(devices.error()));
    std::vector<std::string> names;
    for (const auto& device : *devices) {
        if (auto name = device->name()) names.push_back(std::move(*name));
    }
    return names;
}

// nullopt is stored as it is, clearing any earlier choice.
std::expected<void, std::string> set_input_device(AudioRecorder& recorder, std::optional<std::string> name) {
    auto stored = recorder.device_name->lock();
    if (stored.poisoned()) return std::unexpected(kPoisonedLock);
    *stored = std::move(name);
    return {};
}

// All three guards stay held until the result is built, and they are always taken in the order
// rate, channels, format.
std::expected<AudioFormatInfo, std::string> read_audio_format(AudioRecorder& recorder) {
    auto rate = recorder.sample_rate->lock();
    if (rate.poisoned()) return std::unexpected(kPoisonedLock);
    auto channels = recorder.channels->lock();
    if (channels.poisoned()) return std::unexpected(kPoisonedLock);
    auto format = recorder.sample_format->lock();
    if (format.poisoned()) return std::unexpected(kPoisonedLock);
    return AudioFormatInfo{*rate, *channels, *format};
}

// An error from the samples lock returns before the tap is detached.
std::expected<void, std::string> cancel_capture(AudioRecorder& recorder) {
    recorder.recording->exchange(false);
    {
        auto recording = recorder.samples->lock();
        if (recording.poisoned()) return std::unexpected(kPoisonedLock);
        recording->clear();
    }
    return detach_stream_tap(recorder);
}

// The samples are copied, not moved, so the stored recording stays as it is. The result is always
// 16000 Hz, 1 channel, whatever rate was captured.
std::expected<RecordedPcm, std::string> stop_and_take_pcm(AudioRecorder& recorder) {
    recorder.recording->exchange(false);
    // Lets a buffer that the callback is handling right now land in the recording.
    recorder.deps.sleep(std::chrono::milliseconds(50));

    std::vector<std::int16_t> taken;
    {
        auto recording = recorder.samples->lock();
        if (recording.poisoned()) return std::unexpected(kPoisonedLock);
        taken = *recording;
    }
    // An empty capture fails with this text instead of handing on zero bytes.
    if (taken.empty()) return std::unexpected("No audio captured");

    std::uint32_t rate = 0;
    {
        auto stored = recorder.sample_rate->lock();
        if (stored.poisoned()) return std::unexpected(kPoisonedLock);
        rate = *stored;
    }
    auto at_16k = convert_to_16k(taken, rate);
    if (!at_16k) return std::unexpected(std::move(at_16k.error()));
    return RecordedPcm{pcm_to_le_bytes(*at_16k), 16000, 1};
}

std::expected<void, std::string> attach_stream_tap(AudioRecorder& recorder, AudioSender sender,
                                                   std::uint32_t sample_rate) {
    // The tap is built before the slot is locked. Storing it drops any tap that was attached
    // earlier.
    auto tap = std::make_shared<StreamTap>(std::move(sender), chunk_samples_for_rate(sample_rate));
    auto slot = recorder.stream_tap->lock();
    if (slot.poisoned()) return std::unexpected(kPoisonedLock);
    *slot = std::move(tap);
    return {};
}

void flush_stream_tap(AudioRecorder& recorder) { flush_tap_slot(*recorder.stream_tap); }

// Also succeeds when no tap is attached. When the tap holds the last sender, dropping it marks the
// channel's senders gone, so the session's receiver drains and then sees the channel closed.
std::expected<void, std::string> detach_stream_tap(AudioRecorder& recorder) {
    std::shared_ptr<StreamTap> dropped;  // let go of after the lock, with its sender
    auto slot = recorder.stream_tap->lock();
    if (slot.poisoned()) return std::unexpected(kPoisonedLock);
    dropped = std::move(*slot);
    slot->reset();
    return {};
}

}  // namespace tq::audio
