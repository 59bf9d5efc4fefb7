/*
 * Tests the session layer, which runs the streaming engine on a thread of its own. The fixture's
 * start() opens a session against a fake relay, with a hook that records the interim texts posted
 * to it, and keeps a weak pointer to each session's interim slot. The session thread holds that
 * slot until it ends, so an expired pointer shows the thread is gone. TearDown waits on every such
 * pointer so that no thread outlives the fixture's app handle. The tests cover how finish merges
 * final and interim text, how engine errors reach standard error, how a dropped session cleans up,
 * and how long finish and stop wait on a relay that never answers.
 */
#include "streaming_stt/streaming_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../lib/fake_app_handle.h"
#include "fakes/relay_server.h"

namespace tq::streaming_stt {
namespace {

using fakes::RelayAction;
using fakes::RelayScript;
using fakes::RelayServer;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts this process's threads as the entries of /proc/self/task, which exists only on Linux.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

class StreamingSessionTest : public ::testing::Test {
protected:
    // Every session thread has ended before the fixture (and the application handle it uses) goes.
    void TearDown() override {
        // Each session gets up to 20 s to end. A probe still alive after that fails the test.
        for (auto& probe : m_probes) EXPECT_TRUE(wait_until_ended(probe, std::chrono::seconds(20)));
    }

    StreamingSession start(const RelayServer& relay, StreamingConfig config = {}) {
        // An empty token is replaced so that every session sends some credential.
        if (config.token.empty()) config.token = "user-token";
        auto session = start_streaming_session_at(app, std::move(config),
                                                  [posted = posted](const std::string& text) {
                                                      std::lock_guard lock(posted->mutex);
                                                      posted->texts.push_back(text);
                                                  },
                                                  {relay.url(), relay.ca_pem()});
        EXPECT_TRUE(session.has_value()) << session.error();
        // Only a weak pointer is kept, so the probe itself never keeps the slot alive.
        m_probes.push_back(session->interim_text);
        return std::move(*session);
    }

    // The session thread holds the texts until it ends.
    static bool wait_until_ended(const std::weak_ptr<Slot<std::string>>& probe, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        // Polls every 20 ms and returns false once the deadline passes with the slot still held.
        while (!probe.expired()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool wait_until_ended(std::size_t session_index) {
        return wait_until_ended(m_probes.at(session_index), std::chrono::seconds(20));
    }

    // The mutex guards texts because the hook runs on session threads while the test reads them.
    struct Posted {
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Posted> posted = std::make_shared<Posted>();
    testing::FakeAppHandle app;

private:
    std::vector<std::weak_ptr<Slot<std::string>>> m_probes;
};

TEST_F(StreamingSessionTest, AssemblyAIIsRefusedBeforeAnythingStarts) {
    const std::size_t threads_before = thread_count();
    StreamingConfig config;
    config.provider = StreamingProvider::AssemblyAI;
    // Goes through the default endpoint. The provider check refuses the session before any
    // endpoint is used.
    auto session = start_streaming_session(app, config);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), "AssemblyAI streaming is not available yet; use Deepgram or batch mode");
    // An unchanged thread count shows that no session thread was started.
    EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(StreamingSessionTest, FinishMergesTheFinalAndTheInterimText) {
    const auto interim = [](const std::string& text) {
        return RelayAction::text_message(R"({"type":"interim","text":")" + text + R"("})");
    };
    const auto final_message = [](const std::string& text) {
        return RelayAction::text_message(R"({"type":"final","text":")" + text + R"("})");
    };
    struct Case {
        std::string name;
        std::vector<RelayAction> replies;
        std::optional<std::string> expected;
    };
    // The texts are spliced into JSON, so "\\t" and "\\n" in these literals reach the relay as
    // JSON escapes and arrive as a tab and a newline.
    const std::vector<Case> cases = {
        {"nothing came", {}, std::nullopt},
        {"blank interim", {interim(" \\t ")}, std::nullopt},
        {"interim only, trimmed", {interim("  hello world  ")}, "hello world"},
        {"interim held in final", {final_message("Hello world."), interim("world")}, "Hello world."},
        {"interim appended", {final_message("Hello"), interim("there")}, "Hello there"},
        {"final ends in a space", {final_message("Hello "), interim("there")}, "Hello there"},
        {"case-sensitive", {final_message("Hello"), interim("hello")}, "Hello hello"},
        {"line break is not a space", {final_message("one\\n"), interim("two")}, "one\n two"},
        {"final white space kept", {final_message(" Hi. "), interim(" ")}, " Hi. "},
        {"a dictation",
         {interim("Hel"), interim("Hello wor"), final_message("Hello world."), final_message("How are you?")},
         "Hello world. How are you?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayScript script;
        script.after_message[1] = c.replies;
        script.after_close_message = {RelayAction::close_frame()};
        RelayServer relay(script);
        // Each case gets its own relay and session, so the fixture ends up with one probe per
        // case.
        StreamingSession session = start(relay);
        ASSERT_TRUE(relay.wait_for_messages(1, std::chrono::seconds(10)));
        const auto started = Clock::now();
        auto merged = finish_streaming_session(std::move(session));
        ASSERT_TRUE(merged.has_value()) << merged.error();
        EXPECT_EQ(*merged, c.expected);
        EXPECT_LT(seconds_since(started), 2.0);  // the relay's Close frame ends the drain at once
    }
    std::lock_guard lock(posted->mutex);
    // The hook's last text is the latest interim of the last case, "a dictation".
    EXPECT_EQ(posted->texts.back(), "Hello wor");  // the interim texts reach the live-transcript hook
}

TEST_F(StreamingSessionTest, AnEngineErrorGoesToStandardErrorAndFinishKeepsTheText) {
    RelayScript failure;
    failure.after_message[1] = {RelayAction::text_message(R"({"type":"final","text":"Kept."})"),
                                RelayAction::text_message(R"({"type":"error","message":"quota exceeded"})")};
    RelayServer failing(failure);
    RelayScript refusal;
    refusal.refuse_status = 401;
    RelayServer refusing(refusal);
    ::testing::internal::CaptureStderr();
    StreamingSession failed = start(failing);
    StreamingSession refused = start(refusing);
    const auto started = Clock::now();
    // Finish still returns the final text received before the engine error. The error itself goes
    // only to standard error.
    auto kept = finish_streaming_session(std::move(failed));
    auto nothing = finish_streaming_session(std::move(refused));
    const double finish_seconds = seconds_since(started);
    const std::string errors = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(*kept, "Kept.");
    ASSERT_TRUE(nothing.has_value()) << nothing.error();
    // The refused session never received text, so finish succeeds with no text rather than
    // failing.
    EXPECT_EQ(*nothing, std::nullopt);
    // Both threads end early (the refusal after its second attempt 250 ms on): no 5 s waits.
    EXPECT_LT(finish_seconds, 2.0);
    EXPECT_NE(errors.find("[TQ] Streaming session error: quota exceeded\n"), std::string::npos) << errors;
    EXPECT_NE(
        errors.find("[TQ] Streaming session error: WebSocket connect failed: HTTP error: 401 Unauthorized\n"),
        std::string::npos)
        << errors;
}

TEST_F(StreamingSessionTest, ASessionLetGoWithoutFinishClosesTheStreamByItself) {
    RelayScript script;
    script.after_close_message = {RelayAction::close_frame()};
    RelayServer relay(script);
    {
        // The session is dropped at the end of this block without finish being called.
        StreamingSession session = start(relay);
        ASSERT_TRUE(relay.wait_for_messages(1, std::chrono::seconds(10)));
        session.audio_tx.send(audio::AudioChunk(640, 7));
    }
    // The three messages are the configuration, the 640-byte chunk and the close message sent on
    // the session's own cleanup.
    ASSERT_TRUE(relay.wait_for_messages(3, std::chrono::seconds(10)));
    const auto messages = relay.messages();
    EXPECT_EQ(messages[1].bytes, std::string(640, '\7'));
    EXPECT_EQ(messages[2].bytes, R"({"type":"close"})");
    // The dropped session's thread still ends by itself.
    EXPECT_TRUE(wait_until_ended(0));
}

// The one slow case: a relay that accepts TCP and never answers keeps each session thread in its two
// 5 s connection attempts for about 10.25 s; finish gives up after 5 s and stop after 3 s.
TEST_F(StreamingSessionTest, FinishAndStopGiveUpOnARelayThatNeverAnswers) {
    RelayScript mute;
    mute.never_answer = true;
    RelayServer mute_for_finish(mute);
    RelayServer mute_for_stop(mute);
    ::testing::internal::CaptureStderr();
    const auto started = Clock::now();
    StreamingSession to_finish = start(mute_for_finish);
    StreamingSession to_stop = start(mute_for_stop);
    double stop_seconds = 0;
    // Stop runs on another thread so that it and finish wait at the same time.
    std::thread stopper([&] {
        const auto stop_started = Clock::now();
        stop_streaming_session(std::move(to_stop));
        stop_seconds = seconds_since(stop_started);
    });
    const auto finish_started = Clock::now();
    auto merged = finish_streaming_session(std::move(to_finish));
    const double finish_seconds = seconds_since(finish_started);
    stopper.join();

    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_EQ(*merged, std::nullopt);
    EXPECT_GE(finish_seconds, 4.9);
    EXPECT_LT(finish_seconds, 9.0);  // waiting for the thread would take over 10 s
    EXPECT_GE(stop_seconds, 2.9);
    EXPECT_LT(stop_seconds, 7.0);

    // The threads run on by themselves and end after their second attempt.
    ASSERT_TRUE(wait_until_ended(0));
    ASSERT_TRUE(wait_until_ended(1));
    const double thread_seconds = seconds_since(started);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(thread_seconds, 10.2);
    EXPECT_LT(thread_seconds, 15.0);  // a third attempt would end after 15.5 s
    std::size_t timed_out = 0;
    // Counts each occurrence of the timeout line, resuming the search one character past each
    // match.
    for (std::size_t at = 0; (at = errors.find("[TQ] Streaming session error: WebSocket connect timed out\n",
                                               at)) != std::string::npos;
         ++at)
        ++timed_out;
    // One timeout line per session: each thread reports once, after its second attempt.
    EXPECT_EQ(timed_out, 2u) << errors;
    // Both attempts of the finished session reached the relay.
    EXPECT_EQ(mute_for_finish.connections(), 2);
}

}  // namespace
}  // namespace tq::streaming_stt
