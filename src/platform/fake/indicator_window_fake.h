/*
 * Stands in for the indicator popup: show_at, hide and repaint each append a line to calls under
 * the mutex. show_at logs the call even when fail_with is set, but then leaves created and visible
 * unchanged. paint runs the frame source given at construction, without taking the lock.
 */
#pragma once
// In-memory indicator popup for tests: records the calls and paints nothing. Thread-safe.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/indicator_window.h"

namespace tq::platform {

class FakeIndicatorWindow : public IndicatorWindow {
public:
    explicit FakeIndicatorWindow(IndicatorFrameSource source) : m_source(std::move(source)) {}

    ScreenArea primary_screen() override {
        std::lock_guard lock(m_mutex);
        return screen;
    }
    std::expected<void, std::string> show_at(int x, int y) override {
        std::lock_guard lock(m_mutex);
        calls.push_back("show_at " + std::to_string(x) + "," + std::to_string(y));
        if (fail_with) return std::unexpected(*fail_with);
        // Nothing resets created; it stays true after hide, so it tells whether a show ever
        // succeeded.
        created = true;
        visible = true;
        return {};
    }
    void hide() override {
        std::lock_guard lock(m_mutex);
        calls.push_back("hide");
        visible = false;
    }
    void repaint() override {
        std::lock_guard lock(m_mutex);
        calls.push_back("repaint");
    }
    // What a paint would draw now.
    IndicatorFrame paint() { return m_source(); }

    // Returns a copy taken under the lock, so the test can read it while other threads keep
    // calling.
    std::vector<std::string> recorded() {
        std::lock_guard lock(m_mutex);
        return calls;
    }

    ScreenArea screen{0, 0, 1920, 1080};
    std::optional<std::string> fail_with;
    bool created = false;
    bool visible = false;
    std::vector<std::string> calls;  // "show_at x,y", "hide", "repaint"

private:
    std::mutex m_mutex;
    IndicatorFrameSource m_source;
};

}  // namespace tq::platform
