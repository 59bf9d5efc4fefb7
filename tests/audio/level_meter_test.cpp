/*
 * Checks that audio levels reach the app as "audio-level" events no more than once per interval,
 * and how each payload is formatted. A `LevelThrottle` holds the time of the last report.
 * `report_audio_level` reads the injected clock, emits through the fake app handle only when the
 * interval has passed, and otherwise drops the value.
 */
#include "audio/level_meter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_app_handle.h"

namespace tq::audio {
namespace {

using namespace std::chrono_literals;

// Returns the payloads of the "audio-level" events only, in the order they were emitted, so other
// events cannot affect the comparisons.
std::vector<std::string> levels(const testing::FakeAppHandle& app) {
    std::vector<std::string> out;
    for (const auto& [event, payload] : app.emitted_events()) {
        if (event == "audio-level") out.push_back(payload);
    }
    return out;
}

TEST(LevelMeter, AtMostOneEventPer50Milliseconds) {
    testing::FakeAppHandle app;
    Clock::time_point now{};
    auto clock = [&] { return now; };
    LevelThrottle throttle(now - kLevelInterval);  // as a capture starts: the first buffer counts

    report_audio_level(app, throttle, 0.05F, clock);  // reported
    now += 10ms;
    report_audio_level(app, throttle, 0.02F, clock);  // 10 ms: dropped, not accumulated
    now += 39ms;
    report_audio_level(app, throttle, 0.03F, clock);  // 49 ms: dropped
    now += 1ms;
    report_audio_level(app, throttle, 0.2F, clock);  // 50 ms: reported, capped at 1
    now += 3s;
    report_audio_level(app, throttle, 0.0F, clock);  // long after: reported
    now -= 1s;
    report_audio_level(app, throttle, 0.05F, clock);  // a clock going back reports nothing

    // Three reports come through: 0.05 at the start gives "0.5", 0.2 at exactly 50 ms gives "1.0"
    // after capping, and 0.0 three seconds later gives "0.0"; the 10 ms, 49 ms and backwards-clock
    // calls emit nothing.
    EXPECT_EQ(levels(app), (std::vector<std::string>{"0.5", "1.0", "0.0"}));
}

TEST(LevelMeter, PoisonedThrottleReportsNothing) {
    testing::FakeAppHandle app;
    LevelThrottle throttle(Clock::time_point{});
    try {
        // Throwing while the guard from lock() is held leaves the throttle poisoned; after that, a
        // report one second later, past any interval, must still emit nothing.
        auto guard = throttle.lock();
        throw 1;
    } catch (int) {
    }
    report_audio_level(app, throttle, 0.05F, [] { return Clock::time_point{} + 1s; });
    EXPECT_TRUE(levels(app).empty());
}

TEST(LevelMeter, PayloadIsTheShortestSinglePrecisionNumber) {
    EXPECT_EQ(level_payload(0.5F), "0.5");
    EXPECT_EQ(level_payload(0.1F), "0.1");  // not 0.10000000149011612
    EXPECT_EQ(level_payload(1.0F), "1.0");
    EXPECT_EQ(level_payload(0.0F), "0.0");
    // Very small levels use exponent notation with a two-digit exponent.
    EXPECT_EQ(level_payload(1e-7F), "1e-07");
}

}  // namespace
}  // namespace tq::audio
