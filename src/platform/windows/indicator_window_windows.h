#pragma once
// The indicator popup as a plain Win32 window of the class "TallowquillNativeIndicator", painted with
// GDI. The window belongs to a thread of its own, started by the first show, which runs a message
// loop and does nothing else: the popup paints and hides whatever the callers' threads do (the
// command thread runs no message loop, and a Win32 call on another thread's window waits for that
// thread to dispatch). Callers only record what they want and wake that thread: hide() and repaint()
// never wait, show_at() waits for the outcome at most a short limit (kIndicatorAnswerLimit).
// The class is registered once per process; the window is hidden, never destroyed, while the object
// lives, and the object's destruction destroys it and ends the thread.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/indicator_window.h"

namespace tq::platform::windows {

inline constexpr const wchar_t* kIndicatorClassName = L"TallowquillNativeIndicator";
// How long a show waits for the window's thread to create the window and place it.
inline constexpr std::chrono::milliseconds kIndicatorAnswerLimit{1000};

// "<the system's message for code> (0xXXXXXXXX)", the code written as an HRESULT.
[[nodiscard]] std::string last_error_text(DWORD code);

class WindowsIndicatorWindow : public IndicatorWindow {
public:
    // `answer_limit`: how long a show waits for the window's thread (tests on a loaded machine wait longer).
    explicit WindowsIndicatorWindow(IndicatorFrameSource source,
                                    std::chrono::milliseconds answer_limit = kIndicatorAnswerLimit);
    // Destroys the window on its thread and joins the thread.
    ~WindowsIndicatorWindow() override;
    WindowsIndicatorWindow(const WindowsIndicatorWindow&) = delete;
    WindowsIndicatorWindow& operator=(const WindowsIndicatorWindow&) = delete;

    ScreenArea primary_screen() override;
    // Fails with "GetModuleHandleW failed: …", "RegisterClassW failed", "CreateWindowExW failed: …",
    // "SetWindowPos failed: …", when the window's thread cannot be started, or when that thread has
    // not answered within the answer limit (the show then still happens once it gets to it).
    std::expected<void, std::string> show_at(int x, int y) override;
    void hide() override;
    void repaint() override;

    // The window while it exists (created by a show, not yet destroyed).
    [[nodiscard]] HWND hwnd() const;

private:
    enum class Phase { Idle, Starting, Ready, Failed };

    static LRESULT CALLBACK native_indicator_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void paint(HWND hwnd);
    void run();
    // Window thread: carries out what the callers recorded since the last call.
    void apply_requests();
    // Caller side, with m_mutex held: has the window's thread look at the requests.
    void wake_locked();

    IndicatorFrameSource m_source;
    std::chrono::milliseconds m_answer_limit;
    std::mutex m_show_mutex;  // one show at a time; it alone starts and joins the thread
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    Phase m_phase = Phase::Idle;
    std::string m_creation_error;
    HWND m_hwnd = nullptr;
    // What the callers want; the thread applies it.
    bool m_want_visible = false;
    int m_x = 0;
    int m_y = 0;
    std::uint64_t m_shows_requested = 0;
    std::uint64_t m_shows_done = 0;
    std::string m_show_error;  // outcome of the latest show done; empty on success
    bool m_repaint = false;
    bool m_wake_pending = false;
    bool m_stop = false;
};

}  // namespace tq::platform::windows
