#pragma once
// The indicator popup as a plain Win32 window of the class "TallowquillNativeIndicator", painted with
// GDI. The window belongs to the thread that shows it first; its messages (painting included) are
// handled by that thread's message loop, which in the program is the GUI thread's event loop.
// The class is registered once per process and the window is hidden, never destroyed, while the
// object lives.

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/indicator_window.h"

namespace tq::platform::windows {

inline constexpr const wchar_t* kIndicatorClassName = L"TallowquillNativeIndicator";

// "<the system's message for code> (0xXXXXXXXX)", the code written as an HRESULT.
[[nodiscard]] std::string last_error_text(DWORD code);

class WindowsIndicatorWindow : public IndicatorWindow {
public:
    explicit WindowsIndicatorWindow(IndicatorFrameSource source);
    ~WindowsIndicatorWindow() override;
    WindowsIndicatorWindow(const WindowsIndicatorWindow&) = delete;
    WindowsIndicatorWindow& operator=(const WindowsIndicatorWindow&) = delete;

    ScreenSize primary_screen_size() override;
    // Fails with "GetModuleHandleW failed: …", "RegisterClassW failed", "CreateWindowExW failed: …"
    // or "SetWindowPos failed: …".
    std::expected<void, std::string> show_at(int x, int y) override;
    void hide() override;
    void repaint() override;

    [[nodiscard]] HWND hwnd() const;

private:
    static LRESULT CALLBACK native_indicator_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void paint(HWND hwnd);

    IndicatorFrameSource m_source;
    mutable std::mutex m_hwnd_mutex;
    HWND m_hwnd = nullptr;
};

}  // namespace tq::platform::windows
