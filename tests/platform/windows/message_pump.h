#pragma once
// For the Win32 tests: waiting for a condition, with or without dispatching this thread's window
// messages meanwhile.

#include <windows.h>

#include <chrono>
#include <functional>

namespace tq::testing {

// Dispatches this thread's messages until `done` holds or 20 seconds have passed.
inline bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

// Waits until `done` holds or 20 seconds have passed, dispatching nothing: for windows that another
// thread owns and pumps.
inline bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        Sleep(10);
    }
    return done();
}

}  // namespace tq::testing
