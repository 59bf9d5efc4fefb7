#pragma once
// Process-wide record of the keystrokes this program sends itself (paste chords, typed text), so
// that its global shortcuts never answer them: a key the program presses must reach the target
// window, not come back as a shortcut event.
//
// The keystroke synthesisers hold a SyntheticKeystrokes for as long as they live. While one lives,
// the shortcut listeners are suspended (they let go of their grabs, so the keys pass through) and
// events are dropped; events that arrive within kSyntheticKeysGrace after the last one ended are
// dropped too, since the system may deliver them a little late. Any thread.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tq::platform {

inline constexpr std::chrono::milliseconds kSyntheticKeysGrace{150};

// Raises the count while it lives; the first one in calls the listeners with true (suspend), the
// last one out with false (resume). The listeners run on the synthesiser's thread and finish before
// the constructor or destructor returns.
class SyntheticKeystrokes {
public:
    SyntheticKeystrokes();
    ~SyntheticKeystrokes();
    SyntheticKeystrokes(const SyntheticKeystrokes&) = delete;
    SyntheticKeystrokes& operator=(const SyntheticKeystrokes&) = delete;
};

// True while keystrokes are being sent, or less than the grace ago.
[[nodiscard]] bool synthetic_keys_in_flight(
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Registers a listener of suspend (true) and resume (false); answers its id. A listener must not
// create a SyntheticKeystrokes itself. remove_synthetic_keys_listener waits for a call in progress.
std::uint64_t add_synthetic_keys_listener(std::function<void(bool suspend)> listener);
void remove_synthetic_keys_listener(std::uint64_t id);

}  // namespace tq::platform
