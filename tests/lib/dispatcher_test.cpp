/*
 * Tests the command dispatcher end to end against FakeAppHandle and FakeResolver. Each test builds
 * a host::Invoke as the page would send it, passes it to dispatch_command, and checks the answers
 * recorded on the resolver. The fixture registers one AppState on the fake app so command bodies
 * can find it, and gives calls a channel lookup that knows only channel 3. The cases cover
 * argument checks before bodies run, exact name matching, body error texts, an exception that
 * poisons a lock, missing state, and download_model, whose answer comes from a spawned task. The
 * resolver keeps every answer, so a test that dispatches again first swaps in a fresh one.
 */
#include "lib/dispatcher.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_app_handle.h"
#include "lib/app_state.h"
#include "lib/command_args.h"
#include "lib/tray_images.h"

namespace tq {
namespace {

using nlohmann::json;
using testing::FakeAppHandle;
using testing::FakeResolver;

class DispatcherTest : public ::testing::Test {
protected:
    // Registering state on app is how dispatched bodies reach AppState; a call given a handle with
    // nothing registered finds none, as MissingManagedStateIsAnErrorNotACrash checks.
    DispatcherTest() { app.manage(state); }

    // The resolver pointer is copied into the call when it is built, so a test that replaces
    // resolver must build its next call afterwards for the answer to land on the new one.
    host::Invoke make_call(std::string command, host::Payload payload) {
        host::Invoke call;
        call.command = std::move(command);
        call.payload = std::move(payload);
        call.window_label = "main";
        call.resolver = resolver;
        call.app = &app;
        // Only id 3 maps to the fixture's channel; any other id yields nullptr, which
        // download_model reports as a channel not of the calling page.
        call.channel = [this](std::uint32_t id) -> std::shared_ptr<host::Channel> {
            return id == 3 ? channel : nullptr;
        };
        return call;
    }

    // Dispatches and answers the single answer the call got.
    FakeResolver::Answer dispatch(std::string command, host::Payload payload) {
        auto call = make_call(std::move(command), std::move(payload));
        EXPECT_TRUE(dispatch_command(call));
        // answers() returns everything this resolver has recorded, so the count of 1 also catches
        // a leftover answer from an earlier call that used the same resolver.
        auto answers = resolver->answers();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? FakeResolver::Answer{false, "<no answer>"} : answers.front();
    }

    FakeAppHandle app;
    // Shared with every dispatched call through the app.manage call in the constructor.
    std::shared_ptr<AppState> state = std::make_shared<AppState>(audio::create_recorder());
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    // The id 3 here must match the lookup in make_call for channel arguments to resolve.
    std::shared_ptr<testing::FakeChannel> channel = std::make_shared<testing::FakeChannel>(3);
};

// One row of the table: with resolves false, reject is the exact rejection text; with resolves
// true, it is the JSON the body resolved with, such as "null" for a body that returns nothing.
struct RuleCase {
    std::string command;
    std::string args;    // JSON text
    std::string reject;     // the exact text the call is rejected with
    bool resolves = false;  // or: the body ran and answered `reject` as its result
};

// Expected when start_recording falls back to the batch engine without a sign-in token; both the
// absent and the null engine-setting cases end here.
const std::string kBatchWithoutToken =
    "Cloud batch is unavailable (Not authenticated \u2014 sign in to use cloud transcription). You are "
    "offline \u2014 switch to Local (Speed Mode) in Transcription settings to continue.";

// The argument rules hold before any body runs.
TEST_F(DispatcherTest, ArgumentRulesHoldBeforeAnyBodyRuns) {
    // A null optional key behaves like an absent one, as the paste_text and start_recording pairs
    // show, while a wrong type is reported with the key, the command, the element index for arrays
    // and the expected type.
    const std::vector<RuleCase> cases = {
        {"paste_text", R"({})", "invalid args `text` for command `paste_text`: missing required key text"},
        // The real desktop's clipboard answers that no Qt GUI application runs here.
        {"paste_text", R"({"text":"hi"})", "the clipboard needs the GUI application"},
        {"paste_text", R"({"text":"hi","insertMode":null})", "the clipboard needs the GUI application"},
        {"paste_text", R"({"text":"hi","insertMode":1})",
         "invalid args `insertMode` for command `paste_text`: invalid type: integer `1`, expected a string"},
        {"set_tray_icon", R"({})",
         "invalid args `recording` for command `set_tray_icon`: missing required key recording"},
        {"set_tray_icon", R"({"recording":null})",
         "invalid args `recording` for command `set_tray_icon`: invalid type: null, expected a boolean"},
        // Absent engine settings choose the batch engine, which needs a sign-in token.
        {"start_recording", R"({})", kBatchWithoutToken},
        {"start_recording", R"({"customVocabulary":null,"speedModeEnabled":null})", kBatchWithoutToken},
        {"start_recording", R"({"customVocabulary":["alpha",2]})",
         "invalid args `customVocabulary` for command `start_recording`: element 1: invalid type: integer "
         "`2`, "
         "expected a string"},
        // The first failing argument in declared order is the one reported.
        {"stop_recording", R"({"authTokenParam":5,"language":true})",
         "invalid args `language` for command `stop_recording`: invalid type: boolean `true`, expected a "
         "string"},
        {"transcribe_local", R"({"audioBytes":[0,256]})",
         "invalid args `audioBytes` for command `transcribe_local`: element 1: invalid value: integer `256`, "
         "expected a byte from 0 to 255"},
        {"transcribe_local", R"({"audioBytes":[-1]})",
         "invalid args `audioBytes` for command `transcribe_local`: element 0: invalid value: integer `-1`, "
         "expected a byte from 0 to 255"},
        // Without a model the bytes are not looked at (an odd count would be refused otherwise).
        {"transcribe_local", R"({"audioBytes":[0,255,1],"language":"en"})", "Local model is not downloaded"},
        {"set_indicator_status", R"({"status":"idle"})", "null", true},
        {"set_last_session_metrics",
         R"({"metrics":{"source":"local","transcription_ms":12.5,"paste_ms":1,"total_to_paste_ms":2,"recorded_at":""}})",
         "invalid args `metrics` for command `set_last_session_metrics`: field `transcription_ms`: invalid "
         "type: "
         "floating point `12.5`, expected an unsigned 64-bit integer"},
        {"set_last_session_metrics",
         R"({"metrics":{"source":"local","transcription_ms":1,"total_to_paste_ms":2}})",
         "invalid args `metrics` for command `set_last_session_metrics`: missing field `paste_ms`"},
        {"set_last_session_metrics", R"({"metrics":["local",1,2,null,3]})",
         "invalid args `metrics` for command `set_last_session_metrics`: invalid length 5: too short for "
         "SessionMetrics, expected an array of 6 elements"},
        {"set_last_session_metrics", R"({"metrics":["local",1,2,null,3,"",""]})",
         "invalid args `metrics` for command `set_last_session_metrics`: invalid length 7: too long for "
         "SessionMetrics, expected an array of 6 elements"},
        {"set_last_session_metrics", R"({"metrics":["local",1,2,null,3,"t"]})", "null", true},
        // Extra keys are ignored; the real audio layer answers that no Qt application runs here.
        {"get_audio_devices", R"({"ignored":1})",
         "The audio system is not available before the application has started"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        // A fresh resolver per case, so dispatch sees only this case's answer.
        resolver = std::make_shared<FakeResolver>();
        auto got = dispatch(c.command, json::parse(c.args));
        EXPECT_EQ(got.resolved, c.resolves);
        EXPECT_EQ(got.text, c.reject);
    }
}

// A raw byte payload in place of a JSON object is refused at the first argument the command
// declares; a command that declares none never reads it.
TEST_F(DispatcherTest, RawBytePayloadRejectsTheFirstJsonArgumentOnly) {
    auto got = dispatch("paste_text", host::RawPayload{{0x7B, 0x7D}});
    EXPECT_EQ(
        got.text,
        "invalid args `text` for command `paste_text`: expected a JSON object of arguments, got a raw byte "
        "payload");
    // Fresh resolver so the second dispatch's single-answer check is not tripped by the first
    // answer.
    resolver = std::make_shared<FakeResolver>();
    // A command without page arguments reads nothing of the payload and runs.
    EXPECT_EQ(dispatch("get_last_transcription", host::RawPayload{{1}}).text, "null");
}

// Matching is exact: a different case, a trailing space, a prefix or a longer name is unhandled,
// and dispatch_command returns false.
TEST_F(DispatcherTest, OnlyTheExactNamesAreHandled) {
    for (const char* name :
         {"Paste_text", "PASTE_TEXT", "paste_text ", "paste_textx", "paste", "", "plugin:app|version"}) {
        SCOPED_TRACE(name);
        auto call = make_call(name, json::object());
        EXPECT_FALSE(dispatch_command(call));
    }
    // An embedded NUL makes a longer name, not the same one.
    auto call = make_call(std::string("set_tray_icon\0x", 15), json{{"recording", true}});
    EXPECT_FALSE(dispatch_command(call));
    // An unhandled call gets no answer at all, neither resolve nor reject.
    EXPECT_TRUE(resolver->answers().empty());
}

TEST_F(DispatcherTest, EveryCommandIsHandledAndAnsweredOnce) {
    // Each declared command is called with an empty object; whether the answer is a
    // missing-argument rejection or a body's result, exactly one must arrive.
    for (const CommandDecl& decl : kCommandDecls) {
        SCOPED_TRACE(decl.name);
        resolver = std::make_shared<FakeResolver>();
        auto call = make_call(std::string(decl.name), json::object());
        EXPECT_TRUE(dispatch_command(call));
        EXPECT_EQ(resolver->answers().size(), 1u);
    }
}

TEST_F(DispatcherTest, SetTrayIconSwitchesTheImage) {
    auto tray = std::make_shared<testing::FakeTrayIcon>();
    *state->tray_icon.lock() = tray;

    auto got = dispatch("set_tray_icon", json{{"recording", true}});
    EXPECT_TRUE(got.resolved);
    EXPECT_EQ(got.text, "null");
    resolver = std::make_shared<FakeResolver>();
    EXPECT_EQ(dispatch("set_tray_icon", json{{"recording", false}}).text, "null");
    // icons holds each set_icon_png call in order, so the recording image must come first and the
    // idle image second.
    ASSERT_EQ(tray->icons.size(), 2u);
    EXPECT_EQ(tray->icons[0], recording_tray_png());
    EXPECT_EQ(tray->icons[1], idle_tray_png());
}

TEST_F(DispatcherTest, BodyErrorTextsPassUnchanged) {
    auto got = dispatch("set_tray_icon", json{{"recording", true}});
    EXPECT_FALSE(got.resolved);
    EXPECT_EQ(got.text, "Tray handle not initialised");
}

// Tray whose set_icon_png throws, to see what the dispatcher does with an exception raised while
// the body holds the tray slot.
struct ThrowingTray : host::TrayIcon {
    std::expected<void, std::string> set_icon_png(const std::vector<std::uint8_t>&) override {
        throw std::runtime_error("image decoder crashed");
    }
};

TEST_F(DispatcherTest, AnExceptionInABodyRejectsTheCallAndPoisonsTheSlotItHeld) {
    *state->tray_icon.lock() = std::make_shared<ThrowingTray>();
    auto got = dispatch("set_tray_icon", json{{"recording", true}});
    EXPECT_FALSE(got.resolved);
    // The exception's what() text becomes the rejection.
    EXPECT_EQ(got.text, "image decoder crashed");

    resolver = std::make_shared<FakeResolver>();
    // The throw left the tray slot's lock poisoned, so the next call that takes it is rejected
    // with kPoisonedLock instead of reaching the tray.
    EXPECT_EQ(dispatch("set_tray_icon", json{{"recording", false}}).text, kPoisonedLock);
}

TEST_F(DispatcherTest, MissingManagedStateIsAnErrorNotACrash) {
    FakeAppHandle bare;
    auto call = make_call("set_tray_icon", json{{"recording", true}});
    // Swapping in a handle with nothing registered: the call is still handled, and is answered
    // with a message rather than crashing.
    call.app = &bare;
    EXPECT_TRUE(dispatch_command(call));
    ASSERT_EQ(resolver->answers().size(), 1u);
    EXPECT_EQ(resolver->answers()[0].text, "the application state is not available");
}

TEST_F(DispatcherTest, DownloadModelIsAnsweredFromTheWorkerTask) {
    // Queued mode keeps the spawned task, so the test can see dispatch_command return true with no
    // answer yet.
    app.spawn_mode = FakeAppHandle::SpawnMode::Queued;
    auto call = make_call("download_model", json{{"onProgress", {{"__tqChannel", 3}}}});
    EXPECT_TRUE(dispatch_command(call));
    EXPECT_TRUE(resolver->answers().empty());
    EXPECT_EQ(app.queued_tasks(), 1u);

    // Running the one queued task produces the only answer; "unknown path" is the body's own
    // rejection once the channel argument was accepted.
    EXPECT_EQ(app.run_spawned(), 1u);
    ASSERT_EQ(resolver->answers().size(), 1u);
    EXPECT_EQ(resolver->answers()[0].text, "unknown path");

    // Its arguments are read by the task too.
    resolver = std::make_shared<FakeResolver>();
    // Channel 4 is unknown to make_call's lookup, yet dispatch_command still returns true and
    // answers nothing until the task runs, which shows the argument check happens inside the task.
    auto unknown = make_call("download_model", json{{"onProgress", {{"__tqChannel", 4}}}});
    EXPECT_TRUE(dispatch_command(unknown));
    EXPECT_TRUE(resolver->answers().empty());
    app.run_spawned();
    ASSERT_EQ(resolver->answers().size(), 1u);
    EXPECT_EQ(
        resolver->answers()[0].text,
        "invalid args `onProgress` for command `download_model`: invalid value: channel 4 is not a channel "
        "of the calling page");
}

TEST_F(DispatcherTest, DownloadModelOnAWorkerThreadOutlivesTheCallersRecord) {
    // Thread mode starts the task on its own thread at once, so the task may still be running
    // after the scope below ends and cannot rely on references into the call.
    app.spawn_mode = FakeAppHandle::SpawnMode::Thread;
    {
        auto call = make_call("download_model", json{{"onProgress", {{"__tqChannel", 3}}}});
        EXPECT_TRUE(dispatch_command(call));
    }  // the host's record is gone before the task reads it
    // Joining before reading answers guarantees the worker's answer has been recorded.
    app.join_spawned();
    ASSERT_EQ(resolver->answers().size(), 1u);
    EXPECT_EQ(resolver->answers()[0].text, "unknown path");
}

TEST_F(DispatcherTest, DownloadModelTakesDeeplyNestedArgumentsOverWithoutCopying) {
    // A copy of the page's JSON recurses once per nesting level; this depth would exhaust the stack.
    const std::size_t depth = 500000;
    // The parse has to succeed at this depth for the test to get further; the nested value is then
    // moved through make_call into the call.
    auto nested = json::parse(std::string(depth, '[') + std::string(depth, ']'));
    auto call =
        make_call("download_model", json{{"onProgress", {{"__tqChannel", 3}}}, {"extra", std::move(nested)}});
    EXPECT_TRUE(dispatch_command(call));
    ASSERT_EQ(resolver->answers().size(), 1u);
    // Getting the body's own answer shows the deep payload reached the task without exhausting the
    // stack.
    EXPECT_EQ(resolver->answers()[0].text, "unknown path");
}

}  // namespace
}  // namespace tq
