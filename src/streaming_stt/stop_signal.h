#pragma once
// The stop signal of a live session: a one-shot channel without a value, from finish/stop (or a
// dropped session) to the session thread. Sending it and dropping the sender unsent have the same
// effect: the receiver sees it fired.
//
// Thread-safe. The receiver's hook runs under the signal's lock on the thread that fires, so it must
// be quick and must not touch the signal.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tq::streaming_stt {

namespace detail {
struct StopState {
    std::mutex mutex;
    bool fired = false;
    bool receiver_gone = false;
    std::function<void()> on_fired;

    // Answers false when the receiver is already gone.
    bool fire() {
        std::lock_guard lock(mutex);
        if (!fired) {
            fired = true;
            if (on_fired) on_fired();
        }
        return !receiver_gone;
    }
};
}  // namespace detail

class StopSender {
public:
    explicit StopSender(std::shared_ptr<detail::StopState> state) : m_state(std::move(state)) {}
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    // A sender dropped unsent fires the signal too.
    ~StopSender() { m_state->fire(); }

    // False when the session thread has already let go of its receiver.
    bool send() { return m_state->fire(); }

private:
    std::shared_ptr<detail::StopState> m_state;
};

class StopReceiver {
public:
    explicit StopReceiver(std::shared_ptr<detail::StopState> state) : m_state(std::move(state)) {}
    StopReceiver(StopReceiver&&) noexcept = default;
    StopReceiver& operator=(StopReceiver&&) noexcept = default;
    ~StopReceiver() {
        if (!m_state) return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_gone = true;
        m_state->on_fired = nullptr;
    }

    [[nodiscard]] bool fired() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->fired;
    }
    // Runs `hook` once when the signal fires (not when it already has). Once this call returns with
    // another hook (or an empty one), the old one is not running and never runs again.
    void set_hook(std::function<void()> hook) {
        std::lock_guard lock(m_state->mutex);
        m_state->on_fired = std::move(hook);
    }

private:
    std::shared_ptr<detail::StopState> m_state;
};

[[nodiscard]] inline std::pair<std::unique_ptr<StopSender>, StopReceiver> make_stop_signal() {
    auto state = std::make_shared<detail::StopState>();
    return {std::make_unique<StopSender>(state), StopReceiver(state)};
}

}  // namespace tq::streaming_stt
