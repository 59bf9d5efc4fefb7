// The Qt layer against a real PulseAudio daemon (run under tests/support/with-pulseaudio, whose
// default source "fakemic", described "FakeMic", is the monitor of a 48 kHz stereo s16 null sink).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "platform/audio_input.h"

namespace tq::platform {
namespace {

// Collects the names of the listed devices and skips any without one. A failed listing records a
// test failure and yields an empty list.
std::vector<std::string> names(AudioInput& input) {
    std::vector<std::string> out;
    auto devices = input.input_devices();
    EXPECT_TRUE(devices.has_value());
    for (const auto& device : devices.value_or(std::vector<std::shared_ptr<AudioDevice>>{})) {
        if (auto name = device->name()) out.push_back(*name);
    }
    return out;
}

TEST(QtAudioInputPulse, ListsTheFakeMicrophoneAsTheDefaultWithItsFormats) {
    auto input = create_audio_input();
    auto listed = names(*input);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "FakeMic"), listed.end());

    auto device = input->default_input_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), "FakeMic");
    auto ranges = device->supported_input_configs();
    ASSERT_TRUE(ranges.has_value()) << ranges.error();
    // Mono I16 at 16 kHz must fall inside some range, because that is what the stream test below
    // asks for.
    EXPECT_TRUE(std::any_of(ranges->begin(), ranges->end(), [](const InputConfigRange& r) {
        return r.channels == 1 && r.sample_format == SampleFormatTag::I16 && r.min_sample_rate <= 16000 &&
               r.max_sample_rate >= 16000;
    }));
    // Matches the null sink behind fakemic: stereo, 48 kHz, s16.
    EXPECT_EQ(device->default_input_config(), (InputConfig{2, 48000, SampleFormatTag::I16}));
}

// Qt 6.4 calls the first source its default; the layer follows the sound server's choice.
TEST(QtAudioInputPulse, TheDefaultIsTheServersDefaultNotTheFirstListed) {
    // Adds a second source, OtherMic, remapped from micsink.monitor, so there are two to choose
    // from. The module is not unloaded, so later tests see both sources.
    ASSERT_EQ(std::system("pactl load-module module-remap-source master=micsink.monitor source_name=othermic "
                          "source_properties=device.description=OtherMic >/dev/null"),
              0);
    ASSERT_EQ(std::system("pactl set-default-source othermic"), 0);
    auto input = create_audio_input();
    auto listed = names(*input);
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_EQ(listed[0], "FakeMic");  // what Qt alone would take
    auto device = input->default_input_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), "OtherMic");
    // Restores fakemic as the server's default so the tests after this one capture from FakeMic
    // again.
    ASSERT_EQ(std::system("pactl set-default-source fakemic"), 0);
    // Asked again on the same input without recreating it, so the default is looked up anew on
    // each call rather than kept from the first answer.
    device = input->default_input_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), "FakeMic");
}

TEST(QtAudioInputPulse, AStreamDeliversWholeMonoFramesOnTheLayersThreadUntilClosed) {
    auto input = create_audio_input();
    auto device = input->default_input_device();
    ASSERT_NE(device, nullptr);

    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t samples = 0;
    std::thread::id callback_thread;
    std::atomic<bool> closed{false};
    std::atomic<int> after_close{0};
    // Mono, 16 kHz, I16. The callback adds up the samples delivered and notes the thread it ran
    // on.
    auto stream = device->build_input_stream(
        {1, 16000}, SampleFormatTag::I16,
        [&](const InputSamples& buffer) {
            // closed is only set after close() has returned, so any call seen with it set is a
            // delivery after the stream was closed.
            if (closed) ++after_close;
            ASSERT_EQ(format_of(buffer), SampleFormatTag::I16);
            std::lock_guard lock(mutex);
            samples += std::get<std::span<const std::int16_t>>(buffer).size();
            callback_thread = std::this_thread::get_id();
            arrived.notify_all();
        },
        [](const std::string& error) { ADD_FAILURE() << "stream error: " << error; });
    ASSERT_TRUE(stream.has_value()) << stream.error();
    auto played = (*stream)->play();
    ASSERT_TRUE(played.has_value()) << played.error();
    {
        std::unique_lock lock(mutex);
        // A hang guard only: the null sink's monitor delivers silence continuously.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(20), [&] { return samples >= 1600; }));
        EXPECT_NE(callback_thread, std::this_thread::get_id());
    }
    (*stream)->close();
    closed = true;
    // Leaves 200 ms for a late delivery to show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(after_close, 0);
}

TEST(QtAudioInputPulse, FormatsQtCannotCaptureAreRefusedWhenBuilding) {
    auto device = create_audio_input()->default_input_device();
    ASSERT_NE(device, nullptr);
    auto stream = device->build_input_stream(
        {1, 16000}, SampleFormatTag::F64, [](const InputSamples&) {}, [](const std::string&) {});
    ASSERT_FALSE(stream.has_value());
    // F64 has no Qt format, so building fails up front, and the message names the format by its
    // upper-case name.
    EXPECT_EQ(stream.error(), "Qt Multimedia cannot capture F64 samples");
}

}  // namespace
}  // namespace tq::platform

// The program always has its Qt application before it touches the audio layer.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
