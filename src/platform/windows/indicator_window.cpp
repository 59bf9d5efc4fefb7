#include <cstdio>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/windows/indicator_window_windows.h"

namespace tq::platform::windows {
namespace {

// Posted to the window: the callers have recorded something for its thread to do.
constexpr UINT kWakeMessage = WM_APP + 1;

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

// Registers the class on first use and creates the hidden popup, owned by the calling thread.
std::expected<HWND, std::string> create_indicator_hwnd(WNDPROC procedure) {
    std::lock_guard class_lock(g_class_mutex);
    if (!g_class_registered) {
        HINSTANCE module = GetModuleHandleW(nullptr);
        if (module == nullptr) return std::unexpected(failed("GetModuleHandleW"));
        WNDCLASSW window_class{};
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = module;
        window_class.lpszClassName = kIndicatorClassName;
        if (RegisterClassW(&window_class) == 0) return std::unexpected(std::string("RegisterClassW failed"));
        g_class_registered = true;
    }
    HINSTANCE module = GetModuleHandleW(nullptr);
    if (module == nullptr) return std::unexpected(failed("GetModuleHandleW"));
    // WS_POPUP alone: the window starts hidden.
    HWND window =
        CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kIndicatorClassName, L"",
                        WS_POPUP, 0, 0, kIndicatorWidth, kIndicatorHeight, nullptr, nullptr, module, nullptr);
    if (window == nullptr) return std::unexpected(failed("CreateWindowExW"));
    return window;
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

WindowsIndicatorWindow::WindowsIndicatorWindow(IndicatorFrameSource source,
                                               std::chrono::milliseconds answer_limit)
    : m_source(std::move(source)), m_answer_limit(answer_limit) {}

WindowsIndicatorWindow::~WindowsIndicatorWindow() {
    std::lock_guard show_lock(m_show_mutex);
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // A thread still creating the window sees the stop as soon as it is ready.
        wake_locked();
    }
    if (m_thread.joinable()) m_thread.join();
}

HWND WindowsIndicatorWindow::hwnd() const {
    std::lock_guard lock(m_mutex);
    return m_hwnd;
}

ScreenArea WindowsIndicatorWindow::primary_screen() {
    // The primary monitor's top-left corner is the origin of the desktop's coordinates.
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

std::expected<void, std::string> WindowsIndicatorWindow::show_at(int x, int y) {
    std::lock_guard show_lock(m_show_mutex);
    std::unique_lock lock(m_mutex);
    if (m_phase == Phase::Failed) {
        // The last thread could not make a window, or lost it, and has ended: start anew.
        lock.unlock();
        m_thread.join();
        lock.lock();
        m_phase = Phase::Idle;
    }
    m_want_visible = true;
    m_x = x;
    m_y = y;
    const std::uint64_t show = ++m_shows_requested;
    if (m_phase == Phase::Idle) {
        m_creation_error.clear();
        try {
            m_thread = std::thread(&WindowsIndicatorWindow::run, this);
        } catch (const std::system_error& error) {
            return std::unexpected(std::string("the indicator window's thread could not be started: ") +
                                   error.what());
        }
        m_phase = Phase::Starting;
    } else {
        wake_locked();
    }
    const bool answered = m_answered.wait_for(
        lock, m_answer_limit, [&] { return m_phase == Phase::Failed || m_shows_done >= show; });
    if (!answered) {
        return std::unexpected("the indicator window did not answer within " +
                               std::to_string(m_answer_limit.count()) + " ms");
    }
    if (m_shows_done < show) return std::unexpected(m_creation_error);
    if (!m_show_error.empty()) return std::unexpected(m_show_error);
    return {};
}

void WindowsIndicatorWindow::hide() {
    std::lock_guard lock(m_mutex);
    m_want_visible = false;
    wake_locked();
}

void WindowsIndicatorWindow::repaint() {
    std::lock_guard lock(m_mutex);
    m_repaint = true;
    wake_locked();
}

void WindowsIndicatorWindow::wake_locked() {
    // One wake in the queue is enough: the thread reads every request when it gets to it. Before the
    // window exists the thread reads them once it is ready.
    if (m_phase != Phase::Ready || m_wake_pending) return;
    if (PostMessageW(m_hwnd, kWakeMessage, 0, 0)) m_wake_pending = true;
}

void WindowsIndicatorWindow::run() {
    auto created = create_indicator_hwnd(native_indicator_wnd_proc);
    if (created) SetWindowLongPtrW(*created, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
        std::lock_guard lock(m_mutex);
        if (!created) {
            m_creation_error = std::move(created.error());
            m_phase = Phase::Failed;
            m_answered.notify_all();
            return;
        }
        m_hwnd = *created;
        m_phase = Phase::Ready;
    }
    // What was asked while the window was being made, the stop included.
    apply_requests();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Ended by a stop, the window is gone already; otherwise the next show starts a new thread.
    std::lock_guard lock(m_mutex);
    if (m_hwnd != nullptr) {
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        m_creation_error = "the indicator window's message loop ended";
        m_phase = Phase::Failed;
        m_answered.notify_all();
    }
}

void WindowsIndicatorWindow::apply_requests() {
    std::unique_lock lock(m_mutex);
    m_wake_pending = false;
    const HWND window = m_hwnd;
    if (window == nullptr) return;
    if (m_stop) {
        m_hwnd = nullptr;
        lock.unlock();
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
        PostQuitMessage(0);
        return;
    }
    const bool visible = m_want_visible;
    const int x = m_x;
    const int y = m_y;
    const std::uint64_t shows = m_shows_requested;
    const bool show_pending = shows != m_shows_done;
    const bool repaint = std::exchange(m_repaint, false);
    lock.unlock();

    std::string error;
    if (!visible) {
        // A show overtaken by a hide counts as done: the popup was shown and hidden again.
        if (IsWindowVisible(window)) ShowWindow(window, SW_HIDE);
    } else if (show_pending) {
        if (SetWindowPos(window, HWND_TOPMOST, x, y, kIndicatorWidth, kIndicatorHeight,
                         SWP_NOACTIVATE | SWP_SHOWWINDOW)) {
            ShowWindow(window, SW_SHOWNA);
            InvalidateRect(window, nullptr, TRUE);
        } else {
            error = failed("SetWindowPos");
        }
    }
    if (repaint) InvalidateRect(window, nullptr, FALSE);
    if (show_pending) {
        lock.lock();
        m_shows_done = shows;
        m_show_error = std::move(error);
        m_answered.notify_all();
    }
}

LRESULT CALLBACK WindowsIndicatorWindow::native_indicator_wnd_proc(HWND hwnd, UINT message, WPARAM wparam,
                                                                   LPARAM lparam) {
    if (message == WM_PAINT || message == kWakeMessage) {
        auto* self = reinterpret_cast<WindowsIndicatorWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr) {
            if (message == WM_PAINT)
                self->paint(hwnd);
            else
                self->apply_requests();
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

// The popup has a thread of its own; it needs none of the program's GUI thread.
std::unique_ptr<IndicatorWindow> create_indicator_window(IndicatorFrameSource source,
                                                         std::shared_ptr<GuiRunner> /*gui*/) {
    return std::make_unique<windows::WindowsIndicatorWindow>(std::move(source));
}

}  // namespace tq::platform
