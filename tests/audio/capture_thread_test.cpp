/*
 * Exercises the capture thread that start_capture starts, through the fake device's streams. It
 * covers the volume setup retries, the report lines for stream failures, the refusal of formats
 * without a callback, and the buffer callback that meters levels, mixes to mono, records and feeds
 * the tap. CaptureThreadTest adds helpers that wait on the fixture's `outside` state. The thread
 * updates that state under `outside->mutex` as it sleeps, tries the volume and reports lines.
 * Level throttling reads `outside->now_ns`, so the tests move time by hand.
 */
#include "audio/capture_thread.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder_fixture.h"

namespace tq::audio {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Tag = SampleFormatTag;

// Reported once when the thread gives up setting up the volume of the default device.
const std::string kVolumeNotReady =
    "Windows capture volume control not initialized for device: Microphone (USB Audio)";

class CaptureThreadTest : public RecorderTest {
protected:
    // Starts a capture and answers its playing stream.
    std::shared_ptr<FakeStream> start() {
        const std::size_t before = mic->streams().size();  // every earlier capture has built its stream
        EXPECT_TRUE(start_capture(recorder, app).has_value());
        // Waits for the stream of this start, not for one an earlier capture built.
        return mic->wait_for_stream(before + 1);
    }
    int volume_calls() {
        std::lock_guard lock(outside->mutex);
        return outside->volume_calls;
    }
    // Waits until the capture thread has slept `count` times in all.
    void wait_for_sleeps(int count) {
        ASSERT_TRUE(outside->wait([&] { return outside->sleeps >= count; }));
    }
};

// The thread tries once per sleep 40 times, then once per poll for 40 polls: 80 calls in all.
// Twenty more sleeps show no further attempt, and the give-up line is printed just once.
TEST_F(CaptureThreadTest, VolumeSetUpTries40TimesThenOncePerPollFor40Polls) {
    ASSERT_NE(start(), nullptr);
    wait_for_sleeps(40 + 40 + 20);
    EXPECT_EQ(volume_calls(), 80);
    EXPECT_EQ(lines(), std::vector<std::string>{kVolumeNotReady});
}

TEST_F(CaptureThreadTest, AReadyVolumeIsNotSetUpAgain) {
    struct Case {
        int ready_at;
        std::vector<std::string> lines;
    };
    // At 3 the third try succeeds and nothing is printed. At 45 the first 40 tries fail and print
    // the line, and the fifth per-poll try succeeds; no try follows a success.
    for (const Case& c : {Case{3, {}}, Case{45, {kVolumeNotReady}}}) {
        SCOPED_TRACE(c.ready_at);
        {
            // Reset under the mutex, because capture threads read and write these fields.
            std::lock_guard lock(outside->mutex);
            outside->volume_ready_at = c.ready_at;
            outside->volume_calls = 0;
            outside->sleeps = 0;
            outside->lines.clear();
        }
        ASSERT_NE(start(), nullptr);
        wait_for_sleeps(100);
        EXPECT_EQ(volume_calls(), c.ready_at);
        EXPECT_EQ(lines(), c.lines);
        ASSERT_TRUE(cancel_capture(recorder).has_value());
        // Waiting for the cancelled stream to close keeps the next case's counts free of this
        // thread's attempts.
        mic->streams().back()->wait_closed();
    }
}

// Build and play failures happen on the thread, so start_capture still succeeds and the failure
// shows only as a report line.
TEST_F(CaptureThreadTest, StreamFailuresGoToStandardErrorOnly) {
    mic->set_build_error("device busy");
    ASSERT_TRUE(start_capture(recorder, app).has_value());
    EXPECT_TRUE(wait_for_line("Failed to build input stream: device busy"));

    mic->set_build_error(std::nullopt);
    mic->set_play_error("cannot start");
    ASSERT_TRUE(start_capture(recorder, app).has_value());
    EXPECT_TRUE(wait_for_line("Failed to play input stream: cannot start"));
    EXPECT_TRUE(mic->streams().back()->wait_closed());

    // A capture whose stream never opened leaves nothing to take.
    EXPECT_EQ(stop_and_take_pcm(recorder).error(), "No audio captured");

    mic->set_play_error(std::nullopt);
    auto stream = start();
    ASSERT_NE(stream, nullptr);
    stream->fail("device unplugged");
    // A runtime stream error is reported, but the capture goes on.
    EXPECT_TRUE(wait_for_line("Audio error: device unplugged"));
    EXPECT_FALSE(stream->closed());  // the stream is not closed by an error
}

// With no listed range the default's tag is used. None of these tags opens a stream, each shows as
// "unknown", and the line names the tag through sample_format_name.
TEST_F(CaptureThreadTest, FormatsWithoutACallbackPathRecordNothing) {
    mic->set_config_listings({std::vector<InputConfigRange>{}});
    for (Tag tag : {Tag::I8, Tag::I32, Tag::I64, Tag::U8, Tag::U32, Tag::U64, Tag::F64}) {
        const std::string name(platform::sample_format_name(tag));
        SCOPED_TRACE(name);
        mic->set_default_config(InputConfig{1, 16000, tag});
        ASSERT_TRUE(start_capture(recorder, app).has_value());
        EXPECT_EQ(read_audio_format(recorder)->sample_format, "unknown");
        EXPECT_TRUE(wait_for_line("Unsupported sample format: " + name));
    }
    EXPECT_TRUE(mic->streams().empty());
    EXPECT_EQ(stop_and_take_pcm(recorder).error(), "No audio captured");
}

// Traces a stereo F32 capture: each frame is averaged to mono, so {0.5, 0.5} becomes 0.5 and
// scales to 16383, and 0.0625 becomes 2047. The stereo start clears the tap.
TEST_F(CaptureThreadTest, BuffersAreMeteredMixedToMonoAndTappedWhileRecording) {
    mic->set_config_listings({std::vector<InputConfigRange>{}});
    mic->set_default_config(InputConfig{2, 16000, Tag::F32});
    auto [tx, rx] = make_audio_channel();
    ASSERT_TRUE(attach_stream_tap(recorder, tx, 16000).has_value());
    ASSERT_TRUE(detach_stream_tap(recorder).has_value());  // (a stereo start removes it anyway)
    ASSERT_TRUE(attach_stream_tap(recorder, tx, 16000).has_value());
    auto stream = start();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(*recorder.stream_tap->lock(), nullptr);

    const std::vector<float> loud = {0.5F, 0.5F, -0.5F, -0.5F};
    EXPECT_TRUE(stream->feed(std::span<const float>(loud)));
    // Both buffers are recorded, but the throttle lets only the first level event out at this
    // instant.
    EXPECT_TRUE(stream->feed(std::span<const float>(loud)));  // same instant: no level
    // After 50 ms the throttle lets the next buffer's level out.
    outside->now_ns += std::chrono::nanoseconds(50ms).count();
    EXPECT_TRUE(stream->feed(std::span<const float>(std::vector<float>{0.0625F, 0.0625F})));
    EXPECT_EQ(events("audio-level"), (std::vector<std::string>{"1.0", "0.625"}));
    EXPECT_EQ(recorded(), (std::vector<std::int16_t>{16383, -16383, 16383, -16383, 2047}));

    // After the flag fell a buffer adds nothing and emits nothing.
    recorder.recording->store(false);
    outside->now_ns += std::chrono::nanoseconds(1s).count();
    stream->feed(std::span<const float>(loud));
    EXPECT_EQ(recorded().size(), 5u);
    EXPECT_EQ(events("audio-level").size(), 2u);
    // Once the flag is off, the thread closes the stream at its next poll.
    EXPECT_TRUE(stream->wait_closed());
}

// U16 input has its 32768 offset removed, so 33024 records as 256, bytes 00 01. The 3500 samples
// make 7000 bytes: one 6400-byte chunk goes to the tap at once, and the 600-byte rest waits for
// flush_stream_tap.
TEST_F(CaptureThreadTest, SixteenKilohertzMonoFeedsTheTapInChunks) {
    outside->volume_ready_at = 1;  // else the thread reports giving up on it whenever it gets there
    mic->set_config_listings({std::vector<InputConfigRange>{{1, 16000, 16000, Tag::U16}}});
    auto [tx, rx] = make_audio_channel();
    ASSERT_TRUE(attach_stream_tap(recorder, tx, 16000).has_value());
    auto stream = start();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(read_audio_format(recorder), (AudioFormatInfo{16000, 1, "u16"}));
    EXPECT_TRUE(lines().empty());

    const std::vector<std::uint16_t> buffer(3500, 32768 + 256);
    EXPECT_TRUE(stream->feed(std::span<const std::uint16_t>(buffer)));
    auto chunk = rx.try_recv();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->size(), 6400u);
    EXPECT_EQ((*chunk)[0], 0x00);
    EXPECT_EQ((*chunk)[1], 0x01);
    EXPECT_FALSE(rx.try_recv().has_value());
    flush_stream_tap(recorder);
    EXPECT_EQ(rx.try_recv()->size(), 600u);
    EXPECT_EQ(recorded(), std::vector<std::int16_t>(3500, 256));
}

// The second start ends the first capture, and only the second stream's samples reach the
// recording.
TEST_F(CaptureThreadTest, ANewStartEndsTheCaptureBeforeIt) {
    auto first = start();
    ASSERT_NE(first, nullptr);
    auto second = start();
    ASSERT_NE(second, nullptr);
    // Whether or not the first stream has closed yet, it adds nothing to the new recording.
    first->feed(std::span<const std::int16_t>(std::vector<std::int16_t>(10, 1)));
    second->feed(std::span<const std::int16_t>(std::vector<std::int16_t>(10, 2)));
    EXPECT_EQ(recorded(), std::vector<std::int16_t>(10, 2));
    EXPECT_TRUE(first->wait_closed());
    EXPECT_FALSE(second->closed());
}

// Calls the I16 callback directly, with state built to share the recorder's samples and tap. The
// throttle starts at the clock's epoch, so the first call may emit a level.
TEST_F(CaptureThreadTest, PoisonedLocksSkipTheirStepOfTheCallback) {
    CaptureShared shared;
    shared.app = &app;
    shared.channels = 1;
    shared.recording = std::make_shared<std::atomic<bool>>(true);
    shared.samples = recorder.samples;
    shared.stream_tap = recorder.stream_tap;
    shared.level_throttle = std::make_shared<LevelThrottle>(Clock::time_point{});
    shared.now = recorder.deps.now;
    shared.report = recorder.deps.report;
    const std::vector<std::int16_t> buffer = {100, 200};

    // A poisoned throttle drops the level event, yet the samples are still recorded.
    poison_slot(*shared.level_throttle);
    on_input_i16(buffer, shared);
    EXPECT_TRUE(events("audio-level").empty());
    EXPECT_EQ(recorded(), buffer);

    shared.level_throttle = std::make_shared<LevelThrottle>(Clock::time_point{});
    // With the samples poisoned, the level is still emitted and the two samples from before stay
    // the only ones.
    poison_slot(*recorder.samples);
    on_input_i16(buffer, shared);
    EXPECT_EQ(events("audio-level").size(), 1u);
    EXPECT_EQ(recorder.samples->lock()->size(), 2u);
}

}  // namespace
}  // namespace tq::audio
