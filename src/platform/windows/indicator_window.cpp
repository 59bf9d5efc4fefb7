#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/windows/indicator_window_windows.h"

namespace tq::platform::windows {
namespace {

// The class is registered once per process; the lock is held until the window exists.
std::mutex g_class_mutex;
bool g_class_registered = false;

std::string utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                            nullptr, nullptr);
    }
    return text;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string failed(const char* call) {
    return std::string(call) + " failed: " + last_error_text(GetLastError());
}

COLORREF colour(Rgb rgb) { return RGB(rgb.r, rgb.g, rgb.b); }

struct BrushDeleter {
    void operator()(HBRUSH brush) const { DeleteObject(brush); }
};
using Brush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, BrushDeleter>;

}  // namespace

std::string last_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view message(buffer, buffer != nullptr ? length : 0);
    // System messages end with a line break.
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    std::string text = utf8(message);
    if (buffer != nullptr) LocalFree(buffer);
    char hresult[16];
    std::snprintf(hresult, sizeof hresult, "0x%08lX",
                  static_cast<unsigned long>(static_cast<DWORD>(HRESULT_FROM_WIN32(code))));
    return text + " (" + hresult + ")";
}

WindowsIndicatorWindow::WindowsIndicatorWindow(IndicatorFrameSource source) : m_source(std::move(source)) {}

WindowsIndicatorWindow::~WindowsIndicatorWindow() {
    // The window outlives no object that paints it: it is hidden and told to forget us.
    if (HWND window = hwnd()) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        ShowWindow(window, SW_HIDE);
    }
}

HWND WindowsIndicatorWindow::hwnd() const {
    std::lock_guard lock(m_hwnd_mutex);
    return m_hwnd;
}

ScreenSize WindowsIndicatorWindow::primary_screen_size() {
    return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

std::expected<void, std::string> WindowsIndicatorWindow::show_at(int x, int y) {
    HWND window = hwnd();
    if (window == nullptr) {
        std::lock_guard class_lock(g_class_mutex);
        if (!g_class_registered) {
            HINSTANCE module = GetModuleHandleW(nullptr);
            if (module == nullptr) return std::unexpected(failed("GetModuleHandleW"));
            WNDCLASSW window_class{};
            window_class.style = CS_HREDRAW | CS_VREDRAW;
            window_class.lpfnWndProc = native_indicator_wnd_proc;
            window_class.hInstance = module;
            window_class.lpszClassName = kIndicatorClassName;
            if (RegisterClassW(&window_class) == 0)
                return std::unexpected(std::string("RegisterClassW failed"));
            g_class_registered = true;
        }
        HINSTANCE module = GetModuleHandleW(nullptr);
        if (module == nullptr) return std::unexpected(failed("GetModuleHandleW"));
        window = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kIndicatorClassName,
                                 L"", WS_POPUP, 0, 0, kIndicatorWidth, kIndicatorHeight, nullptr, nullptr,
                                 module, nullptr);
        if (window == nullptr) return std::unexpected(failed("CreateWindowExW"));
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        std::lock_guard lock(m_hwnd_mutex);
        m_hwnd = window;
    }
    if (!SetWindowPos(window, HWND_TOPMOST, x, y, kIndicatorWidth, kIndicatorHeight,
                      SWP_NOACTIVATE | SWP_SHOWWINDOW)) {
        return std::unexpected(failed("SetWindowPos"));
    }
    ShowWindow(window, SW_SHOWNA);
    InvalidateRect(window, nullptr, TRUE);
    return {};
}

void WindowsIndicatorWindow::hide() {
    if (HWND window = hwnd()) ShowWindow(window, SW_HIDE);
}

void WindowsIndicatorWindow::repaint() {
    // Safe from any thread: it only marks the window for the owner thread's next WM_PAINT.
    if (HWND window = hwnd()) InvalidateRect(window, nullptr, FALSE);
}

LRESULT CALLBACK WindowsIndicatorWindow::native_indicator_wnd_proc(HWND hwnd, UINT message, WPARAM wparam,
                                                                   LPARAM lparam) {
    if (message == WM_PAINT) {
        auto* self = reinterpret_cast<WindowsIndicatorWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr) {
            self->paint(hwnd);
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

void WindowsIndicatorWindow::paint(HWND hwnd) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    if (dc == nullptr) return;
    const IndicatorFrame frame = m_source();
    if (Brush background{CreateSolidBrush(colour(frame.background))})
        FillRect(dc, &ps.rcPaint, background.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour(frame.text));
    const std::wstring label = wide(frame.label);
    TextOutW(dc, frame.label_x, frame.label_y, label.c_str(), static_cast<int>(label.size()));
    if (Brush bar{CreateSolidBrush(colour(frame.bar))}) {
        for (const PixelRect& r : frame.bars) {
            const RECT rect{r.left, r.top, r.right, r.bottom};
            FillRect(dc, &rect, bar.get());
        }
    }
    EndPaint(hwnd, &ps);
}

}  // namespace tq::platform::windows

namespace tq::platform {

std::unique_ptr<IndicatorWindow> create_indicator_window(IndicatorFrameSource source) {
    return std::make_unique<windows::WindowsIndicatorWindow>(std::move(source));
}

}  // namespace tq::platform
