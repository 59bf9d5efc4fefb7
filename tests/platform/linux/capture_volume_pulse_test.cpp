// The normalisation against the private PulseAudio daemon of tests/support/with-pulseaudio, whose
// default source "fakemic" is described as "FakeMic". The daemon's state is read back with pactl,
// apart from the code under test.
#include "audio/capture_volume.h"
#include "../../support/capture_volume_outcome.h"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;

// Raw PulseAudio volumes: pactl's 1 %, 3 % and what a scalar of 0.10 becomes.
constexpr int kOnePercent = 655;
constexpr int kThreePercent = 1966;
constexpr int kHalf = 32768;
constexpr int kFull = 65536;
constexpr int kTenPercent = 6554;

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

json listed(const std::string& what) { return json::parse(run("pactl -f json list " + what)); }

std::optional<json> find_entry(const json& list, const std::string& key, const std::string& value) {
    for (const json& entry : list) {
        if (entry.value(key, "") == value) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<json> source_output_of(pid_t pid) {
    for (const json& entry : listed("source-outputs")) {
        if (entry["properties"].value("application.process.id", "") == std::to_string(pid)) {
            return entry;
        }
    }
    return std::nullopt;
}

// The raw value of every channel.
std::vector<int> channel_volumes(const json& entry) {
    std::vector<int> values;
    for (const auto& channel : entry["volume"].items()) {
        values.push_back(channel.value()["value"].get<int>());
    }
    return values;
}

std::vector<int> source_volumes(const std::string& name) {
    const auto source = find_entry(listed("sources"), "name", name);
    return source ? channel_volumes(*source) : std::vector<int>{};
}

std::vector<int> both_channels(int value) { return {value, value}; }

using tq::testing::normalize;
using tq::testing::Outcome;

std::string not_ready_line(const std::string& name) {
    return "Windows capture session volume control not ready for device: " + name + "\n";
}

// A recording stream of this process on the fake microphone.
struct SimpleDeleter {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};
std::unique_ptr<pa_simple, SimpleDeleter> open_own_stream() {
    const pa_sample_spec format{PA_SAMPLE_S16LE, 16000, 1};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "capture volume test", PA_STREAM_RECORD, "fakemic", "record",
                                      &format, nullptr, nullptr, &error);
    EXPECT_NE(stream, nullptr) << pa_strerror(error);
    return std::unique_ptr<pa_simple, SimpleDeleter>(stream);
}

// A recording stream of another process (parec) on the fake microphone, for as long as this lives.
class OtherProcessStream {
public:
    OtherProcessStream() {
        const char* argv[] = {"parec", "--device=fakemic", "/dev/null", nullptr};
        if (posix_spawnp(&m_pid, "parec", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            m_pid = -1;
        }
    }
    ~OtherProcessStream() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    OtherProcessStream(const OtherProcessStream&) = delete;
    OtherProcessStream& operator=(const OtherProcessStream&) = delete;

    // Its source output, once the daemon lists it.
    std::optional<json> source_output() const {
        for (int attempt = 0; attempt < 200 && m_pid > 0; ++attempt) {
            if (auto entry = source_output_of(m_pid)) {
                return entry;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
};

class CaptureVolumePulse : public ::testing::Test {
protected:
    void SetUp() override {
        run("pactl set-default-source fakemic");
        run("pactl set-source-volume fakemic 50%");
    }
};

TEST_F(CaptureVolumePulse, RaisesTheSourceOnlyWhenAtOrBelowTwoPercent) {
    struct Case {
        const char* volume;
        int volume_after;
    };
    for (const Case c : {Case{"1%", kTenPercent}, Case{"3%", kThreePercent}}) {
        SCOPED_TRACE(c.volume);
        run(std::string("pactl set-source-volume fakemic ") + c.volume);
        const Outcome outcome = normalize("FakeMic");
        // No stream of this process records yet: the answer is whether the source was raised.
        EXPECT_EQ(outcome.ready, c.volume_after == kTenPercent);
        EXPECT_EQ(outcome.errors, not_ready_line("FakeMic"));
        EXPECT_EQ(source_volumes("fakemic"), both_channels(c.volume_after));
    }
}

TEST_F(CaptureVolumePulse, FindsTheSourceByItsDescription) {
    // A second microphone whose name and description differ, and a default that matches nothing
    // asked for, so that each match is told apart from the fallback to the default.
    const std::string module =
        run("pactl load-module module-remap-source master=micsink.monitor source_name=othermic "
            "source_properties=device.description=DeskMic");
    run("pactl set-default-source micsink.monitor");
    struct Case {
        const char* wanted;
        const char* raised;
    };
    const Case cases[] = {
        {" fakemic\t", "fakemic"},
        {"FAKEMIC", "fakemic"},
        {"Fake", "fakemic"},
        {"deskmic", "othermic"},
        {"othermic", "micsink.monitor"},  // a source's name is not its description
        {"Studio Microphone", "micsink.monitor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        for (const char* source : {"fakemic", "othermic", "micsink.monitor"}) {
            run(std::string("pactl set-source-volume ") + source + " 1%");
        }
        EXPECT_TRUE(normalize(c.wanted).ready);
        for (const char* source : {"fakemic", "othermic", "micsink.monitor"}) {
            SCOPED_TRACE(source);
            const int expected = std::string(source) == c.raised ? kTenPercent : kOnePercent;
            EXPECT_EQ(source_volumes(source), both_channels(expected));
        }
    }
    run("pactl set-default-source fakemic");
    run("pactl unload-module " + module);
}

TEST_F(CaptureVolumePulse, UnmutesAndRaisesThisProcesssRecordingStreamOnly) {
    const auto own = open_own_stream();
    ASSERT_NE(own, nullptr);
    const auto own_output = source_output_of(getpid());
    ASSERT_TRUE(own_output.has_value());
    const std::string own_index = std::to_string(own_output->at("index").get<int>());

    // Opened after ours, so it is the newest stream on the source.
    const OtherProcessStream other;
    const auto other_output = other.source_output();
    ASSERT_TRUE(other_output.has_value()) << "parec's stream did not appear";
    const std::string other_index = std::to_string(other_output->at("index").get<int>());
    run("pactl set-source-output-mute " + other_index + " 1");
    run("pactl set-source-output-volume " + other_index + " 1%");

    struct Case {
        bool muted;
        const char* volume;
        int volume_after;
    };
    for (const Case c : {Case{true, "100%", kFull}, Case{false, "1%", kTenPercent},
                         Case{true, "1%", kTenPercent}, Case{false, "50%", kHalf}}) {
        SCOPED_TRACE(std::string(c.muted ? "muted at " : "unmuted at ") + c.volume);
        run("pactl set-source-output-mute " + own_index + (c.muted ? " 1" : " 0"));
        run("pactl set-source-output-volume " + own_index + " " + c.volume);

        const Outcome outcome = normalize("FakeMic");
        EXPECT_TRUE(outcome.ready);
        EXPECT_EQ(outcome.errors, "");
        const auto after = source_output_of(getpid());
        ASSERT_TRUE(after.has_value());
        EXPECT_FALSE(after->at("mute").get<bool>());
        EXPECT_EQ(channel_volumes(*after), std::vector<int>{c.volume_after});
    }
    // The source itself was loud enough, and another program's stream is not ours to change.
    EXPECT_EQ(source_volumes("fakemic"), both_channels(kHalf));
    const auto other_after = other.source_output();
    ASSERT_TRUE(other_after.has_value());
    EXPECT_TRUE(other_after->at("mute").get<bool>());
    EXPECT_EQ(channel_volumes(*other_after), both_channels(kOnePercent));
}

}  // namespace
