/*
 * Each function locks one AppState slot through its guard, checks for poisoning, and then reads or
 * writes the slot. The two token functions share holds_token, so setting and resolving agree on
 * what counts as a usable token. Copies go in and out under the lock, so callers never hold
 * references into a slot.
 */
#include "lib/state_slots.h"

#include <utility>

#include "common/unicode_text.h"

namespace tq {

namespace {

// Absent and blank count alike, with is_blank deciding what blank means; the text itself is never
// trimmed or altered here.
bool holds_token(const std::optional<std::string>& text) { return text.has_value() && !is_blank(*text); }

}  // namespace

std::expected<void, std::string> set_auth_token(AppState& state, const std::optional<std::string>& token) {
    auto cached = state.auth_token.lock();
    if (cached.poisoned()) return std::unexpected(kPoisonedLock);
    if (holds_token(token)) {
        *cached = token;
    } else {
        cached->reset();
    }
    return {};
}

std::expected<std::string, std::string> resolve_auth_token(
    AppState& state, const std::optional<std::string>& auth_token_param) {
    // A token passed with the call wins even over a cached one and is stored unchanged, so a later
    // call without a token reuses it.
    if (holds_token(auth_token_param)) {
        auto cached = state.auth_token.lock();
        // A poisoned cache cannot be trusted to keep it; the call's own token is still good.
        if (!cached.poisoned()) *cached = auth_token_param;
        return *auth_token_param;
    }
    auto cached = state.auth_token.lock();
    // A cached value that is blank is treated as missing here, the same as an empty cache.
    if (!cached.poisoned() && holds_token(*cached)) return **cached;
    return std::unexpected(kNotAuthenticated);
}

std::expected<void, std::string> set_last_error(AppState& state, std::optional<std::string> message) {
    auto slot = state.last_error.lock();
    if (slot.poisoned()) return std::unexpected(kPoisonedLock);
    *slot = std::move(message);
    return {};
}

void set_last_session_metrics(AppState& state, SessionMetrics metrics) {
    auto slot = state.last_session_metrics.lock();
    // This setter has no result to carry an error, so a poisoned slot simply keeps its old
    // metrics.
    if (slot.poisoned()) return;
    *slot = std::move(metrics);
}

std::expected<std::optional<SessionMetrics>, std::string> get_last_session_metrics(AppState& state) {
    auto slot = state.last_session_metrics.lock();
    if (slot.poisoned()) return std::unexpected(kPoisonedLock);
    // The optional is copied out while the lock is held, so the caller gets its own value.
    return *slot;
}

}  // namespace tq
