/*
 * Keeps the indicator's process-wide state in one IndicatorValues and connects the commands to the
 * platform popup. Status changes run under the status_turn mutex: apply_in_turn counts the status,
 * maps the word and shows or hides the popup, creating it on the first show. Level updates and the
 * popup's paints meet only in the label and level slots, which native_indicator_frame reads on
 * every paint. The counter lets a caller read indicator_status_number() and later apply a status
 * only if nothing was applied in between.
 */
#include "lib/native_indicator.h"

#include <chrono>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/slot.h"
#include "lib/indicator_geometry.h"
#include "lib/startup_log.h"

namespace tq {
namespace {

// Each value behind its own lock, held for one read or write. A poisoned lock is never an error:
// writes are skipped and reads fall back to none, "RECORDING" or 0.
struct IndicatorValues {
    Slot<std::shared_ptr<platform::IndicatorWindow>> window;
    Slot<std::string> label;
    Slot<float> level{0.0F};
    // Held while a status is applied, so "the last status" and what the popup shows agree.
    std::mutex status_turn;
    // Guarded by status_turn rather than a slot; read and incremented only with that mutex held.
    std::uint64_t status_number = 0;
};

IndicatorValues& values() {
    static auto* shared = new IndicatorValues();  // never freed: the popup may paint until exit
    return *shared;
}

std::shared_ptr<platform::IndicatorWindow> current_window() {
    auto slot = values().window.lock();
    // A poisoned slot reads as no popup, so hides and repaints then do nothing.
    if (slot.poisoned()) return nullptr;
    return *slot;
}

// The popup, created on first use; shows come from the command thread one at a time.
std::expected<std::shared_ptr<platform::IndicatorWindow>, std::string> window_for_show(host::AppHandle& app) {
    auto slot = values().window.lock();
    if (slot.poisoned()) return std::unexpected(std::string(kPoisonedLock));
    // The popup is given native_indicator_frame as its paint source, so each paint reads the label
    // and level stored here.
    if (!*slot) *slot = platform::create_indicator_window(native_indicator_frame, app.gui_runner());
    return *slot;
}

void store_level(float level) {
    auto slot = values().level.lock();
    if (!slot.poisoned()) *slot = level;
}

std::expected<void, std::string> show_native_indicator(host::AppHandle& app, bool show,
                                                       const std::string& label) {
    if (!show) {
        // Zeroing the level on hide means the next show starts with flat bars rather than the last
        // session's level.
        store_level(0.0F);
        if (auto window = current_window()) window->hide();
        return {};
    }
    auto window = window_for_show(app);
    if (!window) return std::unexpected(std::move(window.error()));
    {
        auto slot = values().label.lock();
        // The label is stored before show_at, so the first paint already carries it.
        if (!slot.poisoned()) *slot = label;
    }
    // The position is recomputed on each show, so a change to the primary screen is followed.
    const auto at = indicator_position((*window)->primary_screen());
    return (*window)->show_at(at.x, at.y);
}

}  // namespace

namespace {

// Called with the status turn held.
std::expected<void, std::string> apply_in_turn(host::AppHandle& app, const std::string& status) {
    // Counted before the show, so even a failed show makes older numbers stale.
    ++values().status_number;
    const auto effect = indicator_status_effect(status);
    auto shown = show_native_indicator(app, effect.show, effect.label);
    if (!shown) append_startup_log(app, "native indicator failed: " + shown.error());
    return shown;
}

}  // namespace

std::expected<void, std::string> apply_indicator_status(host::AppHandle& app, const std::string& status) {
    std::lock_guard turn(values().status_turn);
    return apply_in_turn(app, status);
}

std::uint64_t indicator_status_number() {
    std::lock_guard turn(values().status_turn);
    return values().status_number;
}

bool apply_indicator_status_if_latest(host::AppHandle& app, std::uint64_t number, const std::string& status) {
    std::lock_guard turn(values().status_turn);
    // Example: a caller reads 7 and later sends "idle"; if another status ran in between, the
    // number is 8 and "idle" is dropped.
    if (values().status_number != number) return false;
    (void)apply_in_turn(app, status);
    return true;
}

void set_native_indicator_level(float level) {
    store_level(clamp_indicator_level(level));
    // current_window never creates the popup, so a level set before the first show is stored but
    // not painted.
    if (auto window = current_window()) window->repaint();
}

void on_audio_level_event(const std::string& payload_json) {
    set_native_indicator_level(parse_indicator_level(payload_json));
}

void push_live_transcript(host::AppHandle& app, const std::string& text) {
    auto window = app.get_webview_window("indicator");
    if (!window) return;
    // The text goes in as a JSON string literal, so it reaches setLiveTranscript as one string
    // argument; the && guard skips the call when the page defines no such function.
    window->eval_script("window.setLiveTranscript && window.setLiveTranscript(" +
                        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                        ");");
}

platform::IndicatorFrame native_indicator_frame() {
    std::string label = "RECORDING";
    {
        auto slot = values().label.lock();
        // Label and level are read under separate locks, so one frame may pair a label and a level
        // set at different moments.
        if (!slot.poisoned()) label = *slot;
    }
    float level = 0.0F;
    {
        auto slot = values().level.lock();
        if (!slot.poisoned()) level = *slot;
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return indicator_frame(label, level, now);
}

void use_indicator_window(std::shared_ptr<platform::IndicatorWindow> window) {
    // Later shows, hides and repaints use the new window; this module drops its reference to the
    // old one.
    auto slot = values().window.lock();
    *slot = std::move(window);
}

}  // namespace tq
