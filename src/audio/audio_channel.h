#pragma once
// An unbounded channel of audio chunks (byte vectors) from the capture callbacks to a live
// streaming session. Senders are cheap to copy; the receiver is unique.
//
// Thread-safe. send() never blocks, so the capture callback never waits on the session. When the
// receiver is gone, send() drops the chunk and answers false; when every sender is gone, recv()
// answers nothing once the queue is drained. An event loop that cannot block in recv() sets a ready
// hook and polls with try_recv() and is_closed().

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tq::audio {

using AudioChunk = std::vector<std::uint8_t>;

namespace detail {
struct AudioChannelState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<AudioChunk> queue;
    bool receiver_gone = false;
    bool senders_gone = false;
    std::function<void()> on_ready;  // runs under `mutex` when a chunk arrives or the senders go
};
// Marks its side gone when the last handle of that side lets go.
struct SideLife {
    SideLife(std::shared_ptr<AudioChannelState> channel, bool receiver)
        : state(std::move(channel)), is_receiver(receiver) {}
    SideLife(const SideLife&) = delete;
    SideLife& operator=(const SideLife&) = delete;
    std::shared_ptr<AudioChannelState> state;
    bool is_receiver;
    ~SideLife() {
        std::lock_guard lock(state->mutex);
        if (is_receiver) {
            state->receiver_gone = true;
            state->queue.clear();
            state->on_ready = nullptr;
        } else {
            state->senders_gone = true;
            if (state->on_ready) state->on_ready();
        }
        state->arrived.notify_all();
    }
};
}  // namespace detail

class AudioSender {
public:
    // False (the chunk dropped) when the receiver is gone.
    bool send(AudioChunk chunk) const {
        auto& state = *m_life->state;
        std::lock_guard lock(state.mutex);
        if (state.receiver_gone) return false;
        state.queue.push_back(std::move(chunk));
        state.arrived.notify_one();
        if (state.on_ready) state.on_ready();
        return true;
    }

private:
    friend std::pair<AudioSender, class AudioReceiver> make_audio_channel();
    explicit AudioSender(std::shared_ptr<detail::SideLife> life) : m_life(std::move(life)) {}
    std::shared_ptr<detail::SideLife> m_life;
};

class AudioReceiver {
public:
    AudioReceiver(AudioReceiver&&) noexcept = default;
    AudioReceiver& operator=(AudioReceiver&&) noexcept = default;

    // Waits for the next chunk; nothing when every sender is gone and the queue is empty.
    std::optional<AudioChunk> recv() {
        auto& state = *m_life->state;
        std::unique_lock lock(state.mutex);
        state.arrived.wait(lock, [&] { return !state.queue.empty() || state.senders_gone; });
        return pop(state);
    }
    // The next chunk if one is queued.
    std::optional<AudioChunk> try_recv() {
        auto& state = *m_life->state;
        std::lock_guard lock(state.mutex);
        return pop(state);
    }
    // True once every sender is gone and the queue is empty: recv() would answer nothing.
    [[nodiscard]] bool is_closed() {
        auto& state = *m_life->state;
        std::lock_guard lock(state.mutex);
        return state.senders_gone && state.queue.empty();
    }
    // Runs `hook` after each queued chunk and once when the last sender goes. It runs on the sending
    // thread under the channel's lock, so it must be quick and must not touch the channel; once this
    // call returns with another hook (or an empty one), the old hook is not running and never runs
    // again. Releasing the receiver removes the hook.
    void set_ready_hook(std::function<void()> hook) {
        auto& state = *m_life->state;
        std::lock_guard lock(state.mutex);
        state.on_ready = std::move(hook);
    }

private:
    friend std::pair<AudioSender, AudioReceiver> make_audio_channel();
    explicit AudioReceiver(std::shared_ptr<detail::SideLife> life) : m_life(std::move(life)) {}
    static std::optional<AudioChunk> pop(detail::AudioChannelState& state) {
        if (state.queue.empty()) return std::nullopt;
        AudioChunk chunk = std::move(state.queue.front());
        state.queue.pop_front();
        return chunk;
    }
    std::shared_ptr<detail::SideLife> m_life;
};

[[nodiscard]] inline std::pair<AudioSender, AudioReceiver> make_audio_channel() {
    auto state = std::make_shared<detail::AudioChannelState>();
    return {AudioSender(std::make_shared<detail::SideLife>(state, false)),
            AudioReceiver(std::make_shared<detail::SideLife>(state, true))};
}

}  // namespace tq::audio
