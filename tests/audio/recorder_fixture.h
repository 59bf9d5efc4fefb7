#pragma once
// A recorder on the scripted audio layer, with a hand-driven clock, a counted sleep, a scripted
// capture-volume answer and the standard-error lines collected. The fixture waits for every capture
// thread it started to end before it goes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_recorder.h"
#include "fake_app_handle.h"
#include "platform/fake/audio_input_fake.h"
#include "../support/poison_slot.h"

namespace tq::audio::testing_support {

using platform::InputConfig;
using platform::InputConfigRange;
using platform::SampleFormatTag;
using platform::fake::FakeAudioDevice;
using platform::fake::FakeAudioInput;
using platform::fake::FakeStream;

// Everything the recorder's dependencies touch, shared with the capture threads so that it outlives
// them.
struct Outside {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;  // standard error
    int sleeps = 0;
    int volume_calls = 0;
    int volume_ready_at = 0;  // the call (counting from 1) that answers true; 0: never
    std::atomic<std::int64_t> now_ns{1'000'000'000};

    // Waits (with a hang guard only) until the condition holds.
    template <typename Condition>
    bool wait(Condition condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return condition(); });
    }
};

using testing::poison_slot;

class RecorderTest : public ::testing::Test {
protected:
    RecorderTest() {
        mic->set_config_listings({std::vector<InputConfigRange>{{1, 8000, 48000, SampleFormatTag::I16}}});
        input->set_devices({mic});
        input->set_default(mic);
    }

    ~RecorderTest() override {
        (void)cancel_capture(recorder);
        // A capture thread holds a copy of the volume function, so the count of its holders says
        // how many threads still run (the fixture's and the recorder's copies stay).
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (alive.use_count() > 2) {
            if (std::chrono::steady_clock::now() > guard) {
                ADD_FAILURE() << "a capture thread did not end";
                std::abort();  // it would use this fixture after it is gone
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    RecorderDeps deps() {
        RecorderDeps d;
        d.input = input;
        d.normalize_capture_volume = [o = outside, a = alive](const std::string&) {
            std::lock_guard lock(o->mutex);
            ++o->volume_calls;
            o->changed.notify_all();
            return o->volume_ready_at != 0 && o->volume_calls >= o->volume_ready_at;
        };
        d.now = [o = outside] { return Clock::time_point(std::chrono::nanoseconds(o->now_ns.load())); };
        d.sleep = [o = outside](std::chrono::milliseconds) {
            {
                std::lock_guard lock(o->mutex);
                ++o->sleeps;
                o->changed.notify_all();
            }
            // Real time does not matter here; only let the test thread run.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        d.report = [o = outside](const std::string& line) {
            std::lock_guard lock(o->mutex);
            o->lines.push_back(line);
            o->changed.notify_all();
        };
        return d;
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(outside->mutex);
        return outside->lines;
    }
    bool wait_for_line(const std::string& line) {
        return outside->wait(
            [&] { return std::count(outside->lines.begin(), outside->lines.end(), line) > 0; });
    }
    std::vector<std::string> events(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& [event, payload] : app.emitted_events()) {
            if (event == name) out.push_back(payload);
        }
        return out;
    }
    std::vector<std::int16_t> recorded() { return *recorder.samples->lock(); }

    std::shared_ptr<Outside> outside = std::make_shared<Outside>();
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
    std::shared_ptr<FakeAudioDevice> mic = std::make_shared<FakeAudioDevice>("Microphone (USB Audio)");
    testing::FakeAppHandle app;
    AudioRecorder recorder = create_recorder(deps());
};

}  // namespace tq::audio::testing_support
