/*
 * Drives the audio commands through the dispatcher against a fake audio input and a recorder built
 * with no-op dependencies. Each case checks either the JSON text of a resolved command or the
 * message of a rejected one. The fixture registers three fake devices, one of them with an
 * unreadable name, and manages the shared AppState on a fake app handle. Lock failures are
 * simulated by poisoning single slots, and the recorder slot is always poisoned last, after every
 * access through recorder(). save_last_recording is also called directly with a temporary path.
 */
#include "lib/audio_commands.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/poison_slot.h"
#include "../support/temp_dir.h"
#include "dispatch_once.h"
#include "fake_app_handle.h"
#include "lib/dispatcher.h"
#include "platform/fake/audio_input_fake.h"

namespace tq {
namespace {

using nlohmann::json;
using platform::fake::FakeAudioDevice;
using platform::fake::FakeAudioInput;
using testing::FakeAppHandle;
using testing::FakeResolver;

using testing::poison_slot;

// Volume normalization always succeeds, sleeping returns at once and reports are dropped, so no
// test waits or touches the system mixer. Only the clock is real.
audio::RecorderDeps fake_deps(std::shared_ptr<FakeAudioInput> input) {
    audio::RecorderDeps deps;
    deps.input = std::move(input);
    deps.normalize_capture_volume = [](const std::string&) { return true; };
    deps.now = [] { return audio::Clock::now(); };
    deps.sleep = [](std::chrono::milliseconds) {};
    deps.report = [](const std::string&) {};
    return deps;
}

class AudioCommandsTest : public ::testing::Test {
protected:
    AudioCommandsTest() {
        // The order given here is the listing order. The nameless device sits in the middle and is
        // left out of listings because its name read fails.
        input->set_devices({usb, nameless, headset});
        input->set_default(usb);
        nameless->set_name(std::unexpected("name unreadable"));
        app.manage(state);
    }

    FakeResolver::Answer dispatch(const std::string& command, json args = json::object()) {
        return testing::dispatch_once(app, command, std::move(args));
    }
    std::string resolved(const std::string& command, json args = json::object()) {
        auto answer = dispatch(command, std::move(args));
        EXPECT_TRUE(answer.resolved) << answer.text;
        return answer.text;
    }
    std::string rejected(const std::string& command, json args = json::object()) {
        auto answer = dispatch(command, std::move(args));
        EXPECT_FALSE(answer.resolved) << answer.text;
        return answer.text;
    }
    // Reaches the recorder through its slot's lock, so tests use it only while that slot is still
    // unpoisoned.
    audio::AudioRecorder& recorder() { return *state->recorder.lock(); }

    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
    std::shared_ptr<FakeAudioDevice> usb = std::make_shared<FakeAudioDevice>("Microphone (USB Audio)");
    std::shared_ptr<FakeAudioDevice> nameless = std::make_shared<FakeAudioDevice>("");
    std::shared_ptr<FakeAudioDevice> headset = std::make_shared<FakeAudioDevice>("Headset");
    FakeAppHandle app;
    // Members are initialized in declaration order, so input already exists when fake_deps(input)
    // runs, and app exists before the constructor body manages state.
    std::shared_ptr<AppState> state = std::make_shared<AppState>(audio::create_recorder(fake_deps(input)));
};

const std::string kTwoDevices = R"x(["Microphone (USB Audio)","Headset"])x";
const std::string kInitialFormat = R"({"sample_rate":16000,"channels":1,"sample_format":"i16"})";

TEST_F(AudioCommandsTest, DevicesAreListedByReadableNameInTheLayersOrder) {
    // An unknown argument is ignored rather than rejected.
    EXPECT_EQ(resolved("get_audio_devices", {{"unexpected", 1}}), kTwoDevices);

    // It does not need the recorder's lock: a poisoned recorder slot still lists.
    poison_slot(state->recorder);
    EXPECT_EQ(resolved("get_audio_devices"), kTwoDevices);

    // An empty device list yields "[]", while a listing error is passed on unchanged as the
    // rejection text.
    input->set_devices({});
    EXPECT_EQ(resolved("get_audio_devices"), "[]");
    input->set_list_error("enumeration failed");
    EXPECT_EQ(rejected("get_audio_devices"), "enumeration failed");
}

TEST_F(AudioCommandsTest, ABlankDeviceNameSelectsTheDefaultOthersAreKeptAsGiven) {
    struct Case {
        json args;
        std::optional<std::string> stored;
    };
    // Blank cases alternate with a non-blank name, so each blank case proves it clears a name that
    // was stored just before. Surrounding spaces on a real name are kept, while a name made only
    // of white space, Unicode spaces included, counts as blank.
    const std::vector<Case> cases = {
        {{{"name", "Headset"}}, "Headset"},
        {{{"name", nullptr}}, std::nullopt},
        {{{"name", " Headset "}}, " Headset "},
        {json::object(), std::nullopt},
        {{{"name", " Headset "}}, " Headset "},
        {{{"name", ""}}, std::nullopt},
        {{{"name", " Headset "}}, " Headset "},
        {{{"name", " \t\u3000\u00a0"}}, std::nullopt},  // Unicode white space only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(resolved("set_audio_device", c.args), "null");
        EXPECT_EQ(*recorder().device_name->lock(), c.stored);
    }
    // A wrongly typed argument is rejected with the dispatcher's argument message before the
    // recorder is touched.
    EXPECT_EQ(
        rejected("set_audio_device", {{"name", 3}}),
        "invalid args `name` for command `set_audio_device`: invalid type: integer `3`, expected a string");

    // A poisoned inner device_name slot and a poisoned outer recorder slot both reject with the
    // same lock message.
    poison_slot(*recorder().device_name);
    EXPECT_EQ(rejected("set_audio_device", {{"name", "Headset"}}), kPoisonedLock);
    poison_slot(state->recorder);
    EXPECT_EQ(rejected("set_audio_device", {{"name", "Headset"}}), kPoisonedLock);
}

TEST_F(AudioCommandsTest, FormatInfoIsTheLastNegotiatedFormat) {
    // Before any capture the format reports 16000 Hz, one channel and i16.
    EXPECT_EQ(resolved("get_audio_format_info"),
              R"({"sample_rate":16000,"channels":1,"sample_format":"i16"})");
    *recorder().sample_rate->lock() = 48000;
    *recorder().channels->lock() = 2;
    *recorder().sample_format->lock() = "f32";
    EXPECT_EQ(resolved("get_audio_format_info"),
              R"({"sample_rate":48000,"channels":2,"sample_format":"f32"})");

    poison_slot(*recorder().sample_format);
    EXPECT_EQ(rejected("get_audio_format_info"), kPoisonedLock);
    poison_slot(state->recorder);
    EXPECT_EQ(rejected("get_audio_format_info"), kPoisonedLock);
}

TEST_F(AudioCommandsTest, HealthSnapshotCombinesDevicesFormatAndLastError) {
    const std::string before_any_error =
        R"x({"audio_devices":["Microphone (USB Audio)","Headset"],"audio_format":)x" + kInitialFormat +
        R"(,"last_error":null})";
    EXPECT_EQ(resolved("get_health_snapshot"), before_any_error);
    *state->last_error.lock() = "";
    input->set_devices({});
    const std::string no_devices =
        R"({"audio_devices":[],"audio_format":)" + kInitialFormat + R"(,"last_error":""})";
    EXPECT_EQ(resolved("get_health_snapshot"), no_devices);
}

TEST_F(AudioCommandsTest, HealthSnapshotFailsAsAWhole) {
    // The failures accumulate across these steps. While both slots are poisoned, the enumeration
    // error is the message that comes back, and it has to be cleared before the recorder-slot case
    // can show the lock message.
    poison_slot(state->last_error);
    EXPECT_EQ(rejected("get_health_snapshot"), kPoisonedLock);
    poison_slot(*recorder().channels);
    EXPECT_EQ(rejected("get_health_snapshot"), kPoisonedLock);
    input->set_list_error("enumeration failed");
    EXPECT_EQ(rejected("get_health_snapshot"), "enumeration failed");
    input->set_list_error(std::nullopt);
    poison_slot(state->recorder);
    EXPECT_EQ(rejected("get_health_snapshot"), kPoisonedLock);
}

TEST_F(AudioCommandsTest, SaveLastRecordingWritesTheLastTakeAgain) {
    const testing::TempDir temp("tq-save");
    const std::filesystem::path& dir = temp.path();
    const std::filesystem::path path = dir / "tq_last_recording.pcm";

    // With no samples the call fails and no file is created.
    EXPECT_EQ(save_last_recording(*state, path).error(), "No audio captured");
    EXPECT_FALSE(std::filesystem::exists(path));

    // One second at 16 kHz, as a finished dictation leaves it.
    *recorder().samples->lock() = std::vector<std::int16_t>(16000, 0x0102);
    // Marking the recorder as recording checks that saving also ends a capture in progress.
    recorder().recording->store(true);
    auto saved = save_last_recording(*state, path);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, "Saved 32000 bytes to " + path.string() + " (16000 Hz, 1 ch, pcm_s16le)");
    EXPECT_FALSE(recorder().recording->load());  // a running capture ends
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 32000u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x01\x02\x01"));

    std::filesystem::remove(path);
    // The target path is a symlink to a missing file. The save refuses it with the OS error text
    // and does not create the link's target.
    std::filesystem::create_symlink(dir / "elsewhere", path);
    EXPECT_EQ(save_last_recording(*state, path).error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST_F(AudioCommandsTest, SaveLastRecordingCommandPassesFailuresOn) {
    // The command with no arguments fails with the same text as the direct call.
    EXPECT_EQ(rejected("save_last_recording"), "No audio captured");
    poison_slot(state->recorder);
    EXPECT_EQ(rejected("save_last_recording"), kPoisonedLock);
}

}  // namespace
}  // namespace tq
