/*
 * Tests the capture volume algorithm against an in-memory fake of the Windows endpoint and session
 * interfaces. device_names_match compares names, and ensure_session_volume unmutes and raises one
 * session. normalize_capture_volume picks an endpoint, raises its level, then makes one of this
 * process's sessions ready. Each case builds a FakeCaptureVolumeState, runs it through
 * `normalize`, then reads back the written levels, volumes, mute flags and error text. The cases
 * show a 0.02 threshold, inclusive, and 0.10 as the raised value.
 */
#include "audio/capture_volume_algorithm.h"

#include "platform/fake/capture_volume_fake.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using tq::platform::fake::FakeCaptureVolumeState;
using tq::platform::fake::FakeEndpoint;
using tq::platform::fake::FakeSession;

constexpr std::uint32_t kOwnPid = 4242;  // FakeCaptureVolumeState's own process id
constexpr std::uint32_t kOtherPid = 77;

// Written whenever no session of this process was made ready, even when the answer is true.
std::string not_ready_line(const std::string& name) {
    return "Windows capture session volume control not ready for device: " + name + "\n";
}

std::string no_device_line(const std::string& name) {
    return "No capture device found for volume normalization: " + name + "\n";
}

struct Outcome {
    bool ready;
    std::string errors;
};

// The fake system works on `state` itself, so the test can read back what the algorithm wrote.
// Error lines are captured in a string.
Outcome normalize(FakeCaptureVolumeState& state, const std::string& name) {
    const auto system = tq::platform::fake::create_fake_capture_volume_system(state);
    std::ostringstream errors;
    const bool ready = tq::audio::normalize_capture_volume(*system, name, errors);
    return {ready, errors.str()};
}

// The default level 0.5 is above the threshold, so an endpoint stays untouched unless a case
// lowers it.
FakeEndpoint endpoint_named(std::string name, float level = 0.5F) {
    FakeEndpoint endpoint;
    endpoint.name = std::move(name);
    endpoint.level = level;
    return endpoint;
}

// One endpoint, the default, whose only session is this process's default session.
FakeCaptureVolumeState one_endpoint(float level, std::optional<FakeSession> session) {
    FakeCaptureVolumeState state;
    state.endpoints.push_back(endpoint_named("Microphone (USB Audio)", level));
    state.default_endpoint = 0;
    if (session) {
        state.endpoints[0].sessions.push_back(*session);
        state.endpoints[0].default_session = 0;
    }
    return state;
}

TEST(DeviceNamesMatch, TrimsFoldsCaseAndAcceptsContainmentEitherWay) {
    struct Case {
        std::string wanted;
        std::string endpoint;
        bool match;
    };
    const Case cases[] = {
        {"Microphone (USB Audio)", "microphone (usb audio)", true},
        {" \tMICROPHONE\u00A0\u3000", "Microphone", true},  // Unicode white space at the ends
        {"Microphone", "Microphone (2- USB Audio)", true},  // the endpoint adds a suffix
        {"Microphone (2- USB Audio)", "Microphone", true},  // the wanted name adds one
        {"ΜΙΚΡΟΦΩΝΟ ΧΡΗΣΤΗΣ", "μικροφωνο χρηστης", true},   // final sigma on both sides
        {"Headset Microphone", "Line In", false},
        {"Mic 1", "Mic 2", false},
        {"Micro phone", "Microphone", false},  // inner white space counts
        {"MİC", "mic", false},                 // İ lower-cases to i + combining dot, not to i
        {"", "Line In", true},                 // a blank wanted name matches every endpoint
        {" \u2003 ", "Line In", true},
        {"Line In", "  ", true},  // ... and so does a blank endpoint name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("wanted '" + c.wanted + "', endpoint '" + c.endpoint + "'");
        EXPECT_EQ(tq::audio::device_names_match(c.wanted, c.endpoint), c.match);
    }
}

// 0.02 is raised to 0.10 while 0.03 is kept, so the threshold is inclusive. Any muted session is
// unmuted. Ready means the read-back shows the new volume and the unmute took.
TEST(EnsureSessionVolume, UnmutesAndRaisesOnlyWhatIsTooLow) {
    struct Case {
        const char* what;
        FakeSession session;
        bool ready;
        float volume_after;
        bool muted_after;
    };
    const Case cases[] = {
        {"loud enough, unmuted", {.volume = 0.5F}, true, 0.5F, false},
        {"just above the threshold", {.volume = 0.03F}, true, 0.03F, false},
        {"muted at 0.50", {.volume = 0.5F, .muted = true}, true, 0.5F, false},
        {"at 0.01", {.volume = 0.01F}, true, 0.10F, false},
        {"at the threshold 0.02", {.volume = 0.02F}, true, 0.10F, false},
        {"silent", {.volume = 0.0F}, true, 0.10F, false},
        {"muted at 0.01", {.volume = 0.01F, .muted = true}, true, 0.10F, false},
        {"volume cannot be set", {.volume = 0.01F, .set_volume_fails = true}, false, 0.01F, false},
        {"set volume does not take", {.volume = 0.01F, .set_volume_ignored = true}, false, 0.01F, false},
        // A failed volume read counts as 0.0: the volume is set, but the read-back fails too.
        {"volume unreadable", {.volume = 0.5F, .volume_read_fails = true}, false, 0.10F, false},
        // A failed mute read counts as not muted.
        {"mute unreadable", {.volume = 0.5F, .muted = true, .mute_read_fails = true}, true, 0.5F, true},
        // Still muted after a failed unmute: not ready, so the caller tries again.
        {"unmute fails", {.volume = 0.5F, .muted = true, .set_mute_fails = true}, false, 0.5F, true},
        {"low, unmute fails", {.volume = 0.01F, .muted = true, .set_mute_fails = true}, false, 0.10F, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake writes into this copy, leaving the case table as it was.
        FakeSession session = c.session;
        tq::platform::fake::FakeSessionVolume volume(session);
        EXPECT_EQ(tq::audio::ensure_session_volume(volume), c.ready);
        EXPECT_FLOAT_EQ(session.volume, c.volume_after);
        EXPECT_EQ(session.muted, c.muted_after);
    }
}

TEST(NormalizeCaptureVolume, RaisesAnEndpointLevelAtOrBelowTheThreshold) {
    struct Case {
        float level;
        float level_after;
    };
    // Levels 0.0 and 0.02 are raised to 0.10, and 0.03 and 0.8 are kept.
    for (const Case c : {Case{0.0F, 0.10F}, Case{0.02F, 0.10F}, Case{0.03F, 0.03F}, Case{0.8F, 0.8F}}) {
        SCOPED_TRACE(c.level);
        // With this process's session ready the answer is true whatever the endpoint did.
        FakeCaptureVolumeState with_session = one_endpoint(c.level, FakeSession{.process_id = kOwnPid});
        const Outcome ready = normalize(with_session, "Microphone");
        EXPECT_TRUE(ready.ready);
        EXPECT_EQ(ready.errors, "");
        EXPECT_FLOAT_EQ(with_session.endpoints[0].level, c.level_after);

        // Before the stream has a session, the answer is whether this call raised the endpoint.
        FakeCaptureVolumeState no_session = one_endpoint(c.level, std::nullopt);
        const Outcome not_ready = normalize(no_session, "Microphone");
        // True only for 0.0 and 0.02; the not-ready line is written in every case.
        EXPECT_EQ(not_ready.ready, c.level_after != c.level);
        EXPECT_EQ(not_ready.errors, not_ready_line("Microphone"));
        EXPECT_FLOAT_EQ(no_session.endpoints[0].level, c.level_after);
    }
}

// An unreadable or unsettable endpoint level is not raised. With no session the answer is then
// false.
TEST(NormalizeCaptureVolume, EndpointLevelFailuresLeaveTheAnswerToTheSession) {
    FakeCaptureVolumeState unreadable = one_endpoint(0.0F, std::nullopt);
    unreadable.endpoints[0].level_read_fails = true;
    EXPECT_FALSE(normalize(unreadable, "Microphone").ready);
    EXPECT_FLOAT_EQ(unreadable.endpoints[0].level, 0.0F);

    FakeCaptureVolumeState unsettable = one_endpoint(0.0F, std::nullopt);
    unsettable.endpoints[0].level_set_fails = true;
    EXPECT_FALSE(normalize(unsettable, "Microphone").ready);

    FakeCaptureVolumeState no_control =
        one_endpoint(0.0F, FakeSession{.process_id = kOwnPid, .volume = 0.01F});
    no_control.endpoints[0].endpoint_volume_fails = true;
    // Losing the endpoint control costs only an error line, and the session is still made ready.
    const Outcome outcome = normalize(no_control, "Microphone");
    EXPECT_TRUE(outcome.ready);
    EXPECT_EQ(outcome.errors, "Failed to activate IAudioEndpointVolume: fake: endpoint volume failed\n");
    EXPECT_FLOAT_EQ(no_control.endpoints[0].sessions[0].volume, 0.10F);
}

TEST(NormalizeCaptureVolume, ChoosesTheDefaultThenTheFirstMatchingThenTheDefaultAgain) {
    struct Case {
        const char* what;
        std::vector<FakeEndpoint> endpoints;
        std::optional<std::size_t> default_endpoint;
        std::string wanted;
        std::size_t chosen;
    };
    FakeEndpoint unreadable_name = endpoint_named("");
    unreadable_name.name.reset();
    FakeEndpoint cannot_fetch = endpoint_named("USB Mic");
    cannot_fetch.fetch_fails = true;
    // The order of choice is: the default endpoint if its name matches, else the first listed
    // match, else the default. " usb mic " picks index 3, "USB Mic 2" by containment, before the
    // exact "USB Mic" at index 4. Entries with unreadable names or failed fetches are skipped.
    const Case cases[] = {
        {"default matches before an earlier listed match",
         {endpoint_named("USB Mic"), endpoint_named("Webcam"), endpoint_named("usb mic")},
         2,
         "USB Mic",
         2},
        {"first listed match; unreadable and unfetchable entries skipped",
         {unreadable_name, cannot_fetch, endpoint_named("Line In"), endpoint_named("USB Mic 2"),
          endpoint_named("USB Mic"), endpoint_named("Webcam")},
         5,
         " usb mic ",
         3},
        {"a default without a readable name is not matched",
         {unreadable_name, endpoint_named("Mic")},
         0,
         "Mic",
         1},
        {"no match: the default", {endpoint_named("Line In"), endpoint_named("Webcam")}, 1, "USB Mic", 1},
        {"blank name: the default", {endpoint_named("Line In"), endpoint_named("Webcam")}, 1, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeCaptureVolumeState state;
        state.endpoints = c.endpoints;
        state.default_endpoint = c.default_endpoint;
        for (FakeEndpoint& endpoint : state.endpoints) {
            endpoint.level = 0.0F;
        }
        const Outcome outcome = normalize(state, c.wanted);
        EXPECT_TRUE(outcome.ready);
        // No endpoint has sessions, so every case writes the not-ready line. The answer is still
        // true because the chosen endpoint was raised from 0.0.
        EXPECT_EQ(outcome.errors, not_ready_line(c.wanted));
        for (std::size_t i = 0; i < state.endpoints.size(); ++i) {
            EXPECT_FLOAT_EQ(state.endpoints[i].level, i == c.chosen ? 0.10F : 0.0F) << "endpoint " << i;
        }
    }
}

// No endpoint to choose answers false, with the no-device line and no not-ready line.
TEST(NormalizeCaptureVolume, AnswersFalseWhenNoEndpointCanBeChosen) {
    FakeCaptureVolumeState empty;
    const Outcome none = normalize(empty, "USB Mic");
    EXPECT_FALSE(none.ready);
    EXPECT_EQ(none.errors, no_device_line("USB Mic"));

    // Without a list the default is not taken either, even when it exists.
    for (const bool count_fails : {false, true}) {
        SCOPED_TRACE(count_fails ? "count fails" : "list fails");
        FakeCaptureVolumeState state;
        state.endpoints.push_back(endpoint_named("Line In", 0.0F));
        state.default_endpoint = 0;
        state.endpoint_list_fails = !count_fails;
        state.endpoint_count_fails = count_fails;
        const Outcome outcome = normalize(state, "USB Mic");
        EXPECT_FALSE(outcome.ready);
        EXPECT_EQ(outcome.errors, no_device_line("USB Mic"));
        EXPECT_FLOAT_EQ(state.endpoints[0].level, 0.0F);
    }

    // A failed enumerator writes only its own error and changes no level.
    FakeCaptureVolumeState no_enumerator = one_endpoint(0.0F, std::nullopt);
    no_enumerator.enumerator_fails = true;
    const Outcome failed = normalize(no_enumerator, "USB Mic");
    EXPECT_FALSE(failed.ready);
    EXPECT_EQ(failed.errors, "Failed to create MMDeviceEnumerator: fake: enumerator failed\n");
    EXPECT_FLOAT_EQ(no_enumerator.endpoints[0].level, 0.0F);
}

// With the session manager gone, the answer is whether the endpoint was raised: true at 0.0, false
// at 0.5.
TEST(NormalizeCaptureVolume, SessionManagerFailureAnswersTheEndpointResult) {
    for (const float level : {0.0F, 0.5F}) {
        SCOPED_TRACE(level);
        FakeCaptureVolumeState state = one_endpoint(level, FakeSession{.process_id = kOwnPid});
        state.endpoints[0].session_manager_fails = true;
        const Outcome outcome = normalize(state, "Microphone");
        EXPECT_EQ(outcome.ready, level == 0.0F);
        EXPECT_EQ(outcome.errors, "Failed to activate IAudioSessionManager2: fake: session manager failed\n" +
                                      not_ready_line("Microphone"));
    }
}

// The default session is tried first. Then the sessions are walked in order, skipping other
// processes and any entry whose fetch, process id, control or volume set fails.
TEST(NormalizeCaptureVolume, FallsBackFromTheDefaultSessionToThisProcessesSessions) {
    FakeCaptureVolumeState state = one_endpoint(0.5F, std::nullopt);
    std::vector<FakeSession>& sessions = state.endpoints[0].sessions;
    sessions = {
        {.process_id = kOtherPid, .volume = 0.0F, .muted = true},
        {.process_id = kOwnPid, .volume = 0.0F, .fetch_fails = true},
        {.process_id = kOwnPid, .volume = 0.0F, .process_id_fails = true},
        {.process_id = kOwnPid, .volume = 0.0F, .volume_control_fails = true},
        {.process_id = kOwnPid, .volume = 0.01F, .set_volume_fails = true},
        {.process_id = kOwnPid, .volume = 0.01F, .muted = true},
        {.process_id = kOwnPid, .volume = 0.0F, .muted = true},
    };
    // The default session of this process cannot be made ready: the walk follows.
    sessions.push_back({.process_id = kOwnPid, .volume = 0.0F, .set_volume_fails = true});
    // The default session is last in the list and cannot be set, so the call has to fall back to
    // the walk.
    state.endpoints[0].default_session = sessions.size() - 1;

    const Outcome outcome = normalize(state, "Microphone");
    EXPECT_TRUE(outcome.ready);
    EXPECT_EQ(outcome.errors, "");
    const std::vector<std::pair<float, bool>> expected = {
        {0.0F, true},   {0.0F, false},  {0.0F, false}, {0.0F, false},
        {0.01F, false}, {0.10F, false},  // the first of this process's sessions that could be made ready
        {0.0F, true},                    // not reached
        {0.0F, false},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(sessions[i].volume, expected[i].first);
        EXPECT_EQ(sessions[i].muted, expected[i].second);
    }
}

// A ready default session ends the call, and the second session keeps its 0.01.
TEST(NormalizeCaptureVolume, ReadyDefaultSessionEndsTheCall) {
    FakeCaptureVolumeState state = one_endpoint(0.5F, FakeSession{.process_id = kOwnPid, .volume = 0.01F});
    state.endpoints[0].sessions.push_back({.process_id = kOwnPid, .volume = 0.01F});
    const Outcome outcome = normalize(state, "Microphone");
    EXPECT_TRUE(outcome.ready);
    EXPECT_FLOAT_EQ(state.endpoints[0].sessions[0].volume, 0.10F);
    EXPECT_FLOAT_EQ(state.endpoints[0].sessions[1].volume, 0.01F);
}

// Failed session listings, sessions of other processes only, and an unsettable session all answer
// false. Every session keeps its 0.01 volume.
TEST(NormalizeCaptureVolume, NoSessionOfThisProcessMadeReadyIsNotReady) {
    struct Case {
        const char* what;
        FakeEndpoint endpoint;
    };
    FakeEndpoint list_fails = endpoint_named("Mic");
    list_fails.session_list_fails = true;
    list_fails.sessions = {{.process_id = kOwnPid, .volume = 0.01F}};
    FakeEndpoint count_fails = list_fails;
    count_fails.session_list_fails = false;
    count_fails.session_count_fails = true;
    FakeEndpoint others_only = endpoint_named("Mic");
    others_only.sessions = {{.process_id = kOtherPid, .volume = 0.01F}, {.process_id = 0, .volume = 0.01F}};
    FakeEndpoint unsettable = endpoint_named("Mic");
    unsettable.sessions = {{.process_id = kOwnPid, .volume = 0.01F, .set_volume_fails = true}};
    unsettable.default_session = 0;
    for (const Case& c :
         {Case{"session list fails", list_fails}, Case{"session count fails", count_fails},
          Case{"only other processes", others_only}, Case{"volume cannot be set", unsettable}}) {
        SCOPED_TRACE(c.what);
        FakeCaptureVolumeState state;
        state.endpoints = {c.endpoint};
        state.default_endpoint = 0;
        const Outcome outcome = normalize(state, "Mic");
        EXPECT_FALSE(outcome.ready);
        EXPECT_EQ(outcome.errors, not_ready_line("Mic"));
        for (const FakeSession& session : state.endpoints[0].sessions) {
            EXPECT_FLOAT_EQ(session.volume, 0.01F);
        }
    }
}

}  // namespace
