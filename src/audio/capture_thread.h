#pragma once
// The running half of a recording: the capture thread that opens, plays and finally closes the
// input stream, and the data callbacks that meter, convert and store each buffer.
//
// run_capture_thread runs on its own detached thread and reports only to standard error (through
// RecorderDeps::report). The callbacks run on the audio layer's thread; they take level_throttle
// alone, then samples, stream_tap and the tap's pending buffer in that order, and skip a step
// whose lock is poisoned.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_recorder.h"

namespace tq::audio {

// What the data and error callbacks use.
struct CaptureShared {
    host::AppHandle* app = nullptr;
    std::uint16_t channels = 1;
    std::shared_ptr<std::atomic<bool>> recording;
    std::shared_ptr<Slot<std::vector<std::int16_t>>> samples;
    std::shared_ptr<TapSlot> stream_tap;
    std::shared_ptr<LevelThrottle> level_throttle;
    std::function<Clock::time_point()> now;
    std::function<void(const std::string& line)> report;
};

// What start_capture hands to the capture thread.
struct CaptureContext {
    std::shared_ptr<platform::AudioDevice> device;
    platform::StreamConfig stream;
    platform::SampleFormatTag sample_format = platform::SampleFormatTag::I16;
    std::string device_name;  // for the capture-volume set-up
    std::function<bool(const std::string& device_name)> normalize_capture_volume;
    std::function<void(std::chrono::milliseconds)> sleep;
    CaptureShared shared;
};

void run_capture_thread(CaptureContext context);

// One buffer of interleaved samples in the stream's channel count.
void on_input_f32(std::span<const float> data, const CaptureShared& shared);
void on_input_i16(std::span<const std::int16_t> data, const CaptureShared& shared);
void on_input_u16(std::span<const std::uint16_t> data, const CaptureShared& shared);
void on_input_error(const std::string& error, const CaptureShared& shared);

}  // namespace tq::audio
