#include "platform/synthetic_keys.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace tq::platform {
namespace {

// The count and the end time are atomics: the shortcut threads read them for every event and must
// never wait on a synthesiser, which may itself be waiting for them inside a listener.
std::atomic<int> g_active{0};
std::atomic<std::chrono::steady_clock::rep> g_last_end{0};

// Held across the listeners' calls and across the count's first-in and last-out transitions, so a
// suspend and a resume never overtake each other.
std::mutex g_listener_mutex;
std::map<std::uint64_t, std::function<void(bool)>> g_listeners;
std::uint64_t g_next_listener = 1;
std::atomic<bool> g_has_ended{false};

void notify(bool suspend) {
    for (auto& [id, listener] : g_listeners) listener(suspend);
}

}  // namespace

SyntheticKeystrokes::SyntheticKeystrokes() {
    std::lock_guard lock(g_listener_mutex);
    if (g_active.fetch_add(1) == 0) notify(true);
}

SyntheticKeystrokes::~SyntheticKeystrokes() {
    std::lock_guard lock(g_listener_mutex);
    if (g_active.load() == 1) notify(false);
    g_last_end.store(std::chrono::steady_clock::now().time_since_epoch().count());
    g_has_ended.store(true);
    g_active.fetch_sub(1);
}

bool synthetic_keys_in_flight(std::chrono::steady_clock::time_point now) {
    if (g_active.load() > 0) return true;
    if (!g_has_ended.load()) return false;
    const std::chrono::steady_clock::time_point end{std::chrono::steady_clock::duration(g_last_end.load())};
    return now - end < kSyntheticKeysGrace;
}

std::uint64_t add_synthetic_keys_listener(std::function<void(bool suspend)> listener) {
    std::lock_guard lock(g_listener_mutex);
    const std::uint64_t id = g_next_listener++;
    g_listeners.emplace(id, std::move(listener));
    // A listener that arrives while keys are being sent starts out suspended.
    if (g_active.load() > 0) g_listeners.at(id)(true);
    return id;
}

void remove_synthetic_keys_listener(std::uint64_t id) {
    std::lock_guard lock(g_listener_mutex);
    g_listeners.erase(id);
}

}  // namespace tq::platform
