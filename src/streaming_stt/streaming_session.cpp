#include "streaming_stt/streaming_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/unicode_text.h"
#include "streaming_stt/stop_signal.h"
#include "streaming_stt/streaming_engine.h"

namespace tq::streaming_stt {

// Owns the session thread until a watcher joins it; a handle released unjoined lets the thread run
// to its end on its own.
class SessionThread {
public:
    explicit SessionThread(std::thread thread) : m_thread(std::move(thread)) {}
    SessionThread(const SessionThread&) = delete;
    SessionThread& operator=(const SessionThread&) = delete;
    ~SessionThread() {
        if (m_thread.joinable()) m_thread.detach();
    }
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::thread m_thread;
};

namespace {

namespace asio = boost::asio;

constexpr auto kFinishWait = std::chrono::seconds(5);
constexpr auto kStopWait = std::chrono::seconds(3);

// From a watcher to the finish or stop that waits for it. Once the waiter has given up, the report
// goes nowhere.
class JoinReport {
public:
    void send() {
        std::lock_guard lock(m_mutex);
        if (m_receiver_gone) return;
        m_sent = true;
        m_sent_cv.notify_all();
    }
    // Waits for the report at most `limit`; afterwards the report is no longer taken.
    void wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        m_sent_cv.wait_for(lock, limit, [this] { return m_sent; });
        m_receiver_gone = true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_sent_cv;
    bool m_sent = false;
    bool m_receiver_gone = false;
};

void watch_thread_join(std::shared_ptr<SessionThread> worker, std::shared_ptr<JoinReport> report) {
    worker->join();
    worker.reset();
    report->send();
}

asio::awaitable<void> streaming_session_task(host::AppHandle& app, StreamingConfig config,
                                             audio::AudioReceiver audio, StopReceiver stop,
                                             SharedText interim_text, SharedFinalText final_text,
                                             LiveTranscriptPost post_live_transcript,
                                             RelayEndpoint endpoint) {
    auto outcome = co_await run_streaming_engine(app, std::move(config), audio, std::move(stop),
                                                 std::move(interim_text), std::move(final_text),
                                                 std::move(post_live_transcript), std::move(endpoint));
    if (!outcome) std::fprintf(stderr, "[TQ] Streaming session error: %s\n", outcome.error().c_str());
    // From here on every send into the audio channel fails.
    { audio::AudioReceiver released = std::move(audio); }
}

// The body of the session thread: a runtime of its own on exactly two worker threads, blocked on the
// session task until it completes. Nothing escapes: a failure of the thread ends up on standard error.
void run_streaming_thread(host::AppHandle& app, StreamingConfig config, audio::AudioReceiver audio,
                          StopReceiver stop, SharedText interim_text, SharedFinalText final_text,
                          LiveTranscriptPost post_live_transcript, RelayEndpoint endpoint) {
    std::optional<asio::io_context> runtime;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    std::vector<std::thread> workers;
    auto shut_down = [&] {
        keep_running.reset();
        if (runtime) runtime->stop();
        for (auto& worker : workers) worker.join();
    };
    try {
        runtime.emplace(2);
        keep_running.emplace(asio::make_work_guard(*runtime));
        for (int i = 0; i < 2; ++i) {
            workers.emplace_back([&io = *runtime] {
                for (;;) {
                    try {
                        io.run();
                        return;
                    } catch (const std::exception& error) {
                        std::fprintf(stderr, "[TQ] Streaming session error: %s\n", error.what());
                    }
                }
            });
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[TQ] Streaming runtime failed: %s\n", error.what());
        shut_down();
        return;  // the receivers go with this frame: the channels lose their receiving ends
    }
    try {
        auto done =
            asio::co_spawn(asio::make_strand(*runtime),
                           streaming_session_task(app, std::move(config), std::move(audio), std::move(stop),
                                                  std::move(interim_text), std::move(final_text),
                                                  std::move(post_live_transcript), std::move(endpoint)),
                           asio::use_future);
        done.get();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[TQ] Streaming session error: %s\n", error.what());
    }
    shut_down();
}

// Sends the stop signal, hands the thread to a watcher and waits for its report at most `limit`.
void signal_and_wait(StreamingSession& session, std::chrono::milliseconds limit) {
    if (session.stop_tx) {
        (void)session.stop_tx->send();  // refused only when the thread has already ended
        session.stop_tx.reset();
    }
    if (!session.worker) return;
    auto report = std::make_shared<JoinReport>();
    try {
        std::thread(watch_thread_join, std::move(session.worker), report).detach();
    } catch (const std::system_error&) {
        return;  // no watcher: the session thread was released unjoined and runs on by itself
    }
    report->wait_for(limit);
}

// The session's fields in their declared order: the audio sender (the channel closes if it was the
// last one), then the two texts.
void release_fields(StreamingSession& session) {
    { audio::AudioSender released = std::move(session.audio_tx); }
    session.interim_text.reset();
    session.final_text.reset();
}

// The final text, completed by the interim text that it does not already hold.
std::optional<std::string> merge_transcripts(const std::optional<std::string>& final_text,
                                             const std::string& interim_text) {
    const std::string_view interim = trim_unicode_whitespace(interim_text);
    if (!final_text) return interim.empty() ? std::nullopt : std::optional<std::string>(interim);
    if (interim.empty() || final_text->find(interim) != std::string::npos) return final_text;
    std::string merged = *final_text;
    if (merged.empty() || merged.back() != ' ') merged += ' ';
    merged += interim;
    return merged;
}

std::expected<std::optional<std::string>, std::string> read_merged_text(StreamingSession& session) {
    std::optional<std::string> final_copy;
    if (session.final_text) {
        auto guard = session.final_text->lock();
        if (guard.poisoned()) return std::unexpected(std::string(kPoisonedLock));
        final_copy = *guard;
    }
    std::string interim_copy;
    if (session.interim_text) {
        auto guard = session.interim_text->lock();
        if (guard.poisoned()) return std::unexpected(std::string(kPoisonedLock));
        interim_copy = *guard;
    }
    return merge_transcripts(final_copy, interim_copy);
}

}  // namespace

std::expected<StreamingSession, std::string> start_streaming_session(
    host::AppHandle& app, StreamingConfig config, LiveTranscriptPost post_live_transcript) {
    return start_streaming_session_at(app, std::move(config), std::move(post_live_transcript),
                                      default_relay_endpoint());
}

std::expected<StreamingSession, std::string> start_streaming_session_at(
    host::AppHandle& app, StreamingConfig config, LiveTranscriptPost post_live_transcript,
    RelayEndpoint endpoint) {
    if (config.provider == StreamingProvider::AssemblyAI)
        return std::unexpected(
            std::string("AssemblyAI streaming is not available yet; use Deepgram or batch mode"));

    auto audio_channel = audio::make_audio_channel();
    auto stop_signal = make_stop_signal();
    auto interim_text = std::make_shared<Slot<std::string>>();
    auto final_text = std::make_shared<Slot<std::optional<std::string>>>();
    const std::uint32_t sample_rate = config.sample_rate;

    std::shared_ptr<SessionThread> worker;
    try {
        worker = std::make_shared<SessionThread>(
            std::thread([&app, config = std::move(config), audio = std::move(audio_channel.second),
                         stop = std::move(stop_signal.second), interim_text, final_text,
                         post = std::move(post_live_transcript), endpoint = std::move(endpoint)]() mutable {
                run_streaming_thread(app, std::move(config), std::move(audio), std::move(stop),
                                     std::move(interim_text), std::move(final_text), std::move(post),
                                     std::move(endpoint));
            }));
    } catch (const std::system_error& error) {
        return std::unexpected("Failed to start the streaming session thread: " + std::string(error.what()));
    }
    return StreamingSession{std::move(audio_channel.first),
                            std::shared_ptr<StopSender>(std::move(stop_signal.first)),
                            std::move(worker),
                            std::move(interim_text),
                            std::move(final_text),
                            sample_rate};
}

std::expected<std::optional<std::string>, std::string> finish_streaming_session(StreamingSession session) {
    signal_and_wait(session, kFinishWait);
    auto merged = read_merged_text(session);
    release_fields(session);
    return merged;
}

void stop_streaming_session(StreamingSession session) {
    try {
        signal_and_wait(session, kStopWait);
    } catch (...) {
        // Stop never fails: whatever went wrong, the session is let go.
    }
    release_fields(session);
}

}  // namespace tq::streaming_stt
