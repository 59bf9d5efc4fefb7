/*
 * Checks the recorder's public calls from outside, through the RecorderTest fixture: fake input
 * layer `input` and device `mic`, shared `outside` state, and helpers `lines()`, `events()` and
 * `recorded()` that read back what a call changed. A start negotiates a configuration, stores
 * rate, channel count and format, announces them as an "audio-format-info" event and starts a
 * capture stream. Stop turns the samples into 16 kHz mono PCM bytes, and cancel empties them. Many
 * tests poison one lock slot and expect `kPoisonedLock`, with the state left exactly where the
 * failing step stopped. Calls run in order: device or tap first, then start, then stop or cancel.
 */
#include "audio/audio_recorder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder_fixture.h"

namespace tq::audio {
namespace {

using namespace testing_support;
using Tag = SampleFormatTag;

// The exact report line expected when the negotiated format is not 16 kHz mono. In the ranking
// test every converting case lands on the 48000 Hz stereo default, so this one text covers them
// all.
const std::string kWarning48kStereo =
    "Warning: negotiated WASAPI input is 48000Hz/2ch (expected 16000Hz/1ch); software normalization to "
    "16000Hz mono PCM will be applied.";

// With nothing captured yet, read_audio_format answers the same 16 kHz mono i16 format that stop
// produces, and the recording flag starts off.
TEST_F(RecorderTest, BeforeAnyCaptureTheFormatIs16kMonoI16) {
    EXPECT_EQ(read_audio_format(recorder), (AudioFormatInfo{16000, 1, "i16"}));
    EXPECT_FALSE(recorder.recording->load());
}

// One negotiation case: the ranges the device lists, and the format the recorder must settle on.
struct RankCase {
    std::string name;
    std::vector<InputConfigRange> ranges;
    AudioFormatInfo expected;
};

// The configuration ranking: 16 kHz mono in I16 over F32 over the rest, the last of equal rank;
// without a 16 kHz mono range, the device's default configuration (48000 Hz, stereo, f32 here).
TEST_F(RecorderTest, NegotiatesTheBestSixteenKilohertzMonoRangeElseTheDefault) {
    // Traces of the rule: in "u16 then i32" both ranges rank equal, so the later I32 wins and
    // shows as "unknown", while reversing them yields u16. In "f32 only" the stereo I16 range is
    // skipped and 16000..16000 still holds 16000.
    const std::vector<RankCase> cases = {
        {"f32 and i16", {{1, 8000, 48000, Tag::F32}, {1, 8000, 48000, Tag::I16}}, {16000, 1, "i16"}},
        {"i16 before f32", {{1, 8000, 48000, Tag::I16}, {1, 8000, 48000, Tag::F32}}, {16000, 1, "i16"}},
        {"f32 only", {{2, 8000, 48000, Tag::I16}, {1, 16000, 16000, Tag::F32}}, {16000, 1, "f32"}},
        {"u16 then i32", {{1, 8000, 48000, Tag::U16}, {1, 8000, 48000, Tag::I32}}, {16000, 1, "unknown"}},
        {"i32 then u16", {{1, 8000, 48000, Tag::I32}, {1, 8000, 48000, Tag::U16}}, {16000, 1, "u16"}},
        {"all stereo", {{2, 8000, 48000, Tag::I16}, {2, 8000, 48000, Tag::F32}}, {48000, 2, "f32"}},
        {"no rate range holds 16000",
         {{1, 8000, 15999, Tag::I16}, {1, 16001, 48000, Tag::I16}},
         {48000, 2, "f32"}},
        {"nothing listed", {}, {48000, 2, "f32"}},
    };
    // The volume is ready at once: a capture thread that went on trying would report that it gave
    // up while (or after) a case looks at the lines.
    outside->volume_ready_at = 1;
    // Used only when no listed range qualifies; the last three cases expect exactly this
    // 48000/2/f32.
    mic->set_default_config(InputConfig{2, 48000, Tag::F32});
    // Counts the streams built on `mic` so far, so each case waits for its own new stream. The I32
    // case builds none and leaves the count alone.
    std::size_t streams = 0;
    for (const RankCase& c : cases) {
        SCOPED_TRACE(c.name);
        mic->set_config_listings({c.ranges});
        // A fresh tap per case shows whether this start kept it. The tap is cleared exactly when
        // the rate is not 16000, as checked a few lines below.
        auto [tx, rx] = make_audio_channel();
        ASSERT_TRUE(attach_stream_tap(recorder, tx, 16000).has_value());

        ASSERT_TRUE(start_capture(recorder, app).has_value());
        EXPECT_EQ(read_audio_format(recorder), c.expected);
        EXPECT_EQ(events("audio-format-info").back(),
                  "{\"sample_rate\":" + std::to_string(c.expected.sample_rate) +
                      ",\"channels\":" + std::to_string(c.expected.channels) + ",\"sample_format\":\"" +
                      c.expected.sample_format + "\"}");
        // Every case whose rate differs from 16000 is the stereo default, so each one must drop
        // the tap and print the warning as its only line.
        const bool converted = c.expected.sample_rate != 16000;
        EXPECT_EQ(*recorder.stream_tap->lock() == nullptr, converted);
        EXPECT_EQ(lines().size() == 1 && lines()[0] == kWarning48kStereo, converted);

        if (c.expected.sample_format == "unknown") {
            // The layer's I32 has no callback path: the capture thread says so and records nothing.
            EXPECT_TRUE(wait_for_line("Unsupported sample format: I32"));
        } else {
            // The pre-increment makes the wait target this case's stream, the streams-th one built
            // on `mic`.
            auto stream = mic->wait_for_stream(++streams);
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(stream->config.sample_rate, c.expected.sample_rate);
            EXPECT_EQ(stream->config.channels, c.expected.channels);
        }
        // Lines are cleared under `outside->mutex` after the cancel, so the next case's one-line
        // warning check sees only its own output.
        ASSERT_TRUE(cancel_capture(recorder).has_value());
        std::lock_guard lock(outside->mutex);
        outside->lines.clear();
    }
}

// The stored name is compared exactly, case and spaces included. An absent name, "headset" and
// "Unplugged" all fall back to the default `mic`.
TEST_F(RecorderTest, TheStoredNameMatchesExactlyOtherwiseTheDefaultRecords) {
    // The volume is ready at once, so the only line that could appear is a device-choice report.
    outside->volume_ready_at = 1;
    auto spaced = std::make_shared<FakeAudioDevice>(" Headset ");
    auto plain = std::make_shared<FakeAudioDevice>("Headset");
    auto nameless = std::make_shared<FakeAudioDevice>("");
    nameless->set_name(std::unexpected("name unreadable"));
    for (const auto& device : {spaced, plain}) {
        device->set_config_listings({std::vector<InputConfigRange>{{1, 16000, 16000, Tag::I16}}});
    }
    // The nameless device comes first, to show that an unreadable name does not stop the search.
    // `spaced` is listed before `plain`, so picking `plain` for "Headset" proves the names are not
    // trimmed.
    input->set_devices({nameless, spaced, plain, mic});

    struct Case {
        std::optional<std::string> stored;
        std::shared_ptr<FakeAudioDevice> opened;
    };
    const std::vector<Case> cases = {
        {std::nullopt, mic}, {"Headset", plain}, {" Headset ", spaced}, {"headset", mic}, {"Unplugged", mic}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<absent>"));
        ASSERT_TRUE(set_input_device(recorder, c.stored).has_value());
        // Counting streams on the expected device makes the wait fail if the stream opened on any
        // other device.
        const std::size_t before = c.opened->streams().size();
        ASSERT_TRUE(start_capture(recorder, app).has_value());
        EXPECT_NE(c.opened->wait_for_stream(before + 1), nullptr);
        ASSERT_TRUE(cancel_capture(recorder).has_value());
    }
    EXPECT_TRUE(lines().empty());  // a name that is not found is not reported
}

// Each case arranges one failure on top of the reset below. Start must return the layer's text
// unchanged, leave recording off and keep the samples {1, 2, 3}. Across all cases nothing may be
// announced, printed or streamed.
TEST_F(RecorderTest, StartFailuresPassTheLayersTextAndLeaveTheRecorderAsItWas) {
    *recorder.samples->lock() = {1, 2, 3};
    auto gone = std::make_shared<FakeAudioDevice>("Gone");
    gone->set_name(std::unexpected("device invalidated"));

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no default device", [&] { input->set_default(nullptr); }, "No input device found"},
        {"stored name, listing fails",
         [&] {
             (void)set_input_device(recorder, "Headset");
             input->set_list_error("device enumeration failed");
         },
         "device enumeration failed"},
        {"stored name not found, no default",
         [&] {
             (void)set_input_device(recorder, "Headset");
             input->set_default(nullptr);
         },
         "No input device found"},
        {"the chosen device's name cannot be read", [&] { input->set_default(gone); }, "device invalidated"},
        {"second listing fails",
         [&] {
             // Start lists configurations twice: the first listing offers a candidate and the
             // error returned is the second listing's.
             mic->set_config_listings({std::vector<InputConfigRange>{{1, 8000, 48000, Tag::I16}},
                                       std::unexpected("configs changed")});
         },
         "configs changed"},
        {"second listing has no candidate",
         [&] {
             // A second listing without a 16 kHz mono range fails with its own message. It does
             // not fall back to the default configuration.
             mic->set_config_listings({std::vector<InputConfigRange>{{1, 8000, 48000, Tag::I16}},
                                       std::vector<InputConfigRange>{{2, 8000, 48000, Tag::I16}}});
         },
         "No 16 kHz mono input config"},
        {"no candidate and no default configuration",
         [&] {
             // The error is the default's text, not "ranges unavailable": a failed listing is
             // treated like one with no candidate, and start then asks for the default.
             mic->set_config_listings({std::unexpected("ranges unavailable")});
             mic->set_default_config(std::unexpected("no default config"));
         },
         "no default config"},
        {"poisoned device name", [&] { poison_slot(*recorder.device_name); }, kPoisonedLock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases mutate shared fakes, so every one begins from the same working setup before
        // its `arrange` runs.
        input->set_devices({mic});
        input->set_default(mic);
        input->set_list_error(std::nullopt);
        mic->set_config_listings({std::vector<InputConfigRange>{{1, 8000, 48000, Tag::I16}}});
        mic->set_default_config(InputConfig{1, 16000, Tag::I16});
        (void)set_input_device(recorder, std::nullopt);
        c.arrange();

        auto started = start_capture(recorder, app);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.error);
        EXPECT_FALSE(recorder.recording->load());
        EXPECT_EQ(recorded(), (std::vector<std::int16_t>{1, 2, 3}));
    }
    EXPECT_EQ(read_audio_format(recorder), (AudioFormatInfo{16000, 1, "i16"}));
    EXPECT_TRUE(events("audio-format-info").empty());
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(mic->streams().empty());
}

// Start stores the format slot by slot and stops at the first poisoned one.
TEST_F(RecorderTest, APoisonedFormatOrRecordingStopsTheStartWhereItIs) {
    mic->set_default_config(InputConfig{2, 44100, Tag::F32});
    mic->set_config_listings({std::vector<InputConfigRange>{}});
    *recorder.samples->lock() = {7};

    poison_slot(*recorder.channels);
    EXPECT_EQ(start_capture(recorder, app).error(), kPoisonedLock);
    // The rate was written before the poisoned channel slot stopped the start, so the format slot
    // still holds its earlier "i16".
    EXPECT_EQ(*recorder.sample_rate->lock(), 44100u);  // stored before the poisoned one
    EXPECT_EQ(*recorder.sample_format->lock(), "i16");
    // read_audio_format takes the channel slot too, so it fails the same way.
    EXPECT_EQ(read_audio_format(recorder).error(), kPoisonedLock);
    EXPECT_TRUE(events("audio-format-info").empty());

    // A second recorder over the same deps poisons only `samples`. The format is fully stored and
    // announced before the samples are touched, yet no stream opens and recording stays off.
    AudioRecorder fresh = create_recorder(deps());
    *fresh.samples->lock() = {7};
    poison_slot(*fresh.samples);
    EXPECT_EQ(start_capture(fresh, app).error(), kPoisonedLock);
    EXPECT_EQ(read_audio_format(fresh), (AudioFormatInfo{44100, 2, "f32"}));
    EXPECT_EQ(events("audio-format-info").size(), 1u);  // already sent
    EXPECT_FALSE(fresh.recording->load());
    EXPECT_TRUE(mic->streams().empty());
}

TEST_F(RecorderTest, SetInputDeviceReportsAPoisonedLock) {
    poison_slot(*recorder.device_name);
    EXPECT_EQ(set_input_device(recorder, "Headset").error(), kPoisonedLock);
}

// Samples become little-endian 16-bit bytes: 1 is 01 00, -2 is FE FF and 0x1234 is 34 12.
TEST_F(RecorderTest, StopTakesTheRecordingAsSixteenKilohertzPcmAndKeepsIt) {
    *recorder.samples->lock() = {1, -2, 0x1234};
    recorder.recording->store(true);

    auto pcm = stop_and_take_pcm(recorder);
    ASSERT_TRUE(pcm.has_value()) << pcm.error();
    EXPECT_FALSE(recorder.recording->load());
    EXPECT_EQ(pcm->bytes, (std::vector<std::uint8_t>{0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12}));
    EXPECT_EQ(pcm->sample_rate, 16000u);
    EXPECT_EQ(pcm->channels, 1u);
    // The recording stays until the next start or a cancel: a second stop takes it again.
    EXPECT_EQ(stop_and_take_pcm(recorder)->bytes, pcm->bytes);

    *recorder.sample_rate->lock() = 48000;
    *recorder.samples->lock() = std::vector<std::int16_t>(48000, 1000);
    // 48000 samples stored at 48000 Hz are one second, which converts to 16000 samples, or 32000
    // bytes, at 16 kHz.
    auto converted = stop_and_take_pcm(recorder);
    ASSERT_TRUE(converted.has_value()) << converted.error();
    EXPECT_EQ(converted->bytes.size(), 32000u);
}

TEST_F(RecorderTest, StopFailuresLeaveTheRecordingInPlace) {
    // Empty samples fail first, before the rate is looked at.
    EXPECT_EQ(stop_and_take_pcm(recorder).error(), "No audio captured");

    *recorder.samples->lock() = {5, 6};
    *recorder.sample_rate->lock() = 0;
    recorder.recording->store(true);
    // The recording flag is still cleared and the samples stay in place, so a later stop can try
    // again.
    EXPECT_EQ(stop_and_take_pcm(recorder).error(), "Invalid input sample rate 0");
    EXPECT_FALSE(recorder.recording->load());
    EXPECT_EQ(recorded(), (std::vector<std::int16_t>{5, 6}));

    poison_slot(*recorder.sample_rate);
    EXPECT_EQ(stop_and_take_pcm(recorder).error(), kPoisonedLock);
    poison_slot(*recorder.samples);
    EXPECT_EQ(stop_and_take_pcm(recorder).error(), kPoisonedLock);
}

// The 100 fed samples are recorded, and cancel must drop them, the tap and the flag together.
TEST_F(RecorderTest, CancelEndsTheCaptureEmptiesTheRecordingAndDropsTheTap) {
    auto [tx, rx] = make_audio_channel();
    ASSERT_TRUE(attach_stream_tap(recorder, tx, 16000).has_value());
    ASSERT_TRUE(start_capture(recorder, app).has_value());
    auto stream = mic->wait_for_stream();
    ASSERT_NE(stream, nullptr);
    stream->feed(std::span<const std::int16_t>(std::vector<std::int16_t>(100, 3)));
    ASSERT_EQ(recorded().size(), 100u);

    ASSERT_TRUE(cancel_capture(recorder).has_value());
    EXPECT_FALSE(recorder.recording->load());
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(*recorder.stream_tap->lock(), nullptr);
    EXPECT_TRUE(stream->wait_closed());  // at the thread's next poll
    EXPECT_EQ(stop_and_take_pcm(recorder).error(), "No audio captured");

    // A poisoned recording is reported and the tap stays attached.
    ASSERT_TRUE(attach_stream_tap(recorder, tx, 16000).has_value());
    // Cancel fails on the samples lock before it reaches the tap, which is why the tap stays
    // attached.
    poison_slot(*recorder.samples);
    EXPECT_EQ(cancel_capture(recorder).error(), kPoisonedLock);
    EXPECT_NE(*recorder.stream_tap->lock(), nullptr);
}

}  // namespace
}  // namespace tq::audio
