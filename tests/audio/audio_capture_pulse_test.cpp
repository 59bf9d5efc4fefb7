// A real recording: espeak-ng speech at 48 kHz stereo is played into the private PulseAudio daemon's
// fake microphone (tests/support/with-pulseaudio) and recorded through the Qt layer, as the program
// records, then stopped and taken as 16 kHz mono PCM.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "../support/microphone_player.h"
#include "../support/temp_dir.h"
#include "audio/audio_recorder.h"
#include "fake_app_handle.h"

namespace tq::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PulseCaptureTest : public ::testing::Test {
protected:
    // Speech made now, at the microphone's 48 kHz stereo.
    fs::path make_speech() {
        return testing::make_speech(
            dir, "hello world, this is a test of the tallowquill microphone recorder, speaking clearly");
    }

    testing::TempDir temp{"tq-pulse-capture"};
    fs::path dir = temp.path();
};

double rms_of(const std::vector<std::uint8_t>& bytes) {
    double sum = 0;
    const std::size_t n = bytes.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        sum += (s / 32768.0) * (s / 32768.0);
    }
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

TEST_F(PulseCaptureTest, SpeechFromTheMicrophoneBecomesSixteenKilohertzMonoPcm) {
    const fs::path speech = make_speech();
    ASSERT_TRUE(fs::exists(speech));

    testing::FakeAppHandle app;
    AudioRecorder recorder = create_recorder();
    // Counts the capture thread's hold on the (real) capture-volume function, to see it end.
    auto alive = std::make_shared<int>(0);
    recorder.deps.normalize_capture_volume = [real = recorder.deps.normalize_capture_volume,
                                              alive](const std::string& name) { return real(name); };

    testing::MicrophonePlayer player(speech);
    ASSERT_TRUE(player.started());
    std::this_thread::sleep_for(500ms);

    const auto started = std::chrono::steady_clock::now();
    auto capture = start_capture(recorder, app);
    ASSERT_TRUE(capture.has_value()) << capture.error();
    // The null sink's monitor delivers its first audio only about 1.3 s after a recording stream
    // connects (parec shows the same); record 2 s from then on.
    const auto hang_guard = started + 20s;
    while (recorder.samples->lock()->empty() && std::chrono::steady_clock::now() < hang_guard) {
        std::this_thread::sleep_for(10ms);
    }
    const auto audio_flows = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    auto pcm = stop_and_take_pcm(recorder);
    const auto stopped = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stopped - started).count();
    const double seconds_with_audio = std::chrono::duration<double>(stopped - audio_flows).count();
    ASSERT_TRUE(pcm.has_value()) << pcm.error();

    EXPECT_EQ(pcm->sample_rate, 16000u);
    EXPECT_EQ(pcm->channels, 1u);
    const double recorded_seconds = static_cast<double>(pcm->bytes.size()) / 2.0 / 16000.0;
    EXPECT_GT(recorded_seconds, 1.5);
    EXPECT_LT(recorded_seconds, seconds + 0.5);
    // espeak's speech has an RMS of about 0.08; silence is 0.
    EXPECT_GT(rms_of(pcm->bytes), 0.02);

    std::vector<std::string> formats;
    int levels = 0;
    float loudest = 0;
    for (const auto& [event, payload] : app.emitted_events()) {
        if (event == "audio-format-info") formats.push_back(payload);
        if (event == "audio-level") {
            ++levels;
            loudest = std::max(loudest, std::stof(payload));
        }
    }
    EXPECT_EQ(formats,
              std::vector<std::string>{R"({"sample_rate":16000,"channels":1,"sample_format":"i16"})"});
    EXPECT_GT(levels, 0);
    // At most 20 a second while audio flows (the device hands over a buffer every few ms); one more
    // for the first buffer, and one for a buffer the wait above may have missed by its poll.
    EXPECT_LE(levels, 20.0 * seconds_with_audio + 2.0);
    EXPECT_GT(loudest, 0.2F);

    // The capture thread closes its stream at its next poll; wait for it before the layer goes.
    const auto guard = std::chrono::steady_clock::now() + 20s;
    while (alive.use_count() > 2 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(alive.use_count(), 2);
}

}  // namespace
}  // namespace tq::audio

// The program always has its Qt application before it records.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
