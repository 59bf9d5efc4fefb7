#include "lib/text_insertion.h"

#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>

#include "common/utf16.h"

namespace tq {

namespace {

using namespace std::chrono_literals;

// Units of text the page receives at most; the Win32 buffers behind them are one unit larger.
constexpr std::size_t kTitleUnits = 511;
constexpr std::size_t kClassUnits = 255;
constexpr std::size_t kImagePathUnits = 1023;

// After the clipboard write, so that the clipboard owner has announced the new content.
constexpr auto kAfterClipboard = 50ms;
// After asking for the saved window, which the window manager brings forward asynchronously.
constexpr auto kAfterFocus = 200ms;
// Before the paste chord.
constexpr auto kBeforeChord = 100ms;

void real_sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// The saved window, or nothing when the slot's lock is poisoned.
std::optional<WindowId> saved_target(AppState& state) {
    auto guard = state.target_window.lock();
    if (guard.poisoned()) return std::nullopt;
    return *guard;
}

bool is_separator(char16_t c) { return c == u'/' || c == u'\\'; }

}  // namespace

std::expected<void, std::string> send_key_chord(platform::Desktop& desktop,
                                                const std::vector<platform::Key>& keys) {
    auto created = desktop.create_synthesizer();
    if (!created) return std::unexpected(std::move(created.error()));
    const std::unique_ptr<platform::KeystrokeSynthesizer> synthesizer = std::move(*created);

    std::size_t down = 0;
    for (; down < keys.size(); ++down) {
        if (auto pressed = synthesizer->press(keys[down]); !pressed) {
            while (down > 0) {
                --down;
                (void)synthesizer->release(keys[down]);
            }
            return std::unexpected(std::move(pressed.error()));
        }
    }
    std::optional<std::string> first_failure;
    while (down > 0) {
        --down;
        if (auto released = synthesizer->release(keys[down]); !released && !first_failure) {
            first_failure = std::move(released.error());
        }
    }
    if (first_failure) return std::unexpected(std::move(*first_failure));
    return {};
}

std::expected<void, std::string> paste_text(AppState& state, const std::string& text,
                                            const std::optional<std::string>& insert_mode,
                                            platform::Desktop& desktop, const Sleeper& sleep) {
    if (auto stored = desktop.set_clipboard_text(text); !stored)
        return std::unexpected(std::move(stored.error()));
    sleep(kAfterClipboard);

    if (const std::optional<WindowId> target = saved_target(state); target && *target != 0) {
        // A refusal is not reported: the keys then go to whatever window has the focus.
        (void)desktop.set_foreground_window(*target);
        sleep(kAfterFocus);
    }

    if (insert_mode == "type") {
        auto created = desktop.create_synthesizer();
        if (!created) return std::unexpected(std::move(created.error()));
        if (auto typed = (*created)->type_text(text); !typed)
            return std::unexpected(std::move(typed.error()));
        return {};
    }

    sleep(kBeforeChord);
    using platform::Key;
    if (insert_mode == "plain_text")
        return send_key_chord(desktop, {Key::control(), Key::shift(), Key::of(U'v')});
    return send_key_chord(desktop, {Key::control(), Key::of(U'v')});
}

std::expected<void, std::string> paste_text(AppState& state, const std::string& text,
                                            const std::optional<std::string>& insert_mode) {
    return paste_text(state, text, insert_mode, platform::desktop(), real_sleep);
}

std::u16string executable_file_name(const std::u16string& path) {
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && !is_separator(path[begin - 1])) --begin;
    const std::u16string name = path.substr(begin, end - begin);
    // A root, a drive ("C:"), or a relative step names no file.
    if (name.empty() || name == u"." || name == u".." || name.back() == u':') return path;
    return name;
}

FocusedApp get_focused_app(AppState& state, platform::Desktop& desktop) {
    WindowId window = saved_target(state).value_or(0);
    if (window == 0) window = desktop.foreground_window();

    FocusedApp app;
    app.name = utf16_to_utf8(desktop.window_title(window, kTitleUnits));
    app.className = utf16_to_utf8(desktop.window_class(window, kClassUnits));
    if (const std::uint32_t process = desktop.window_process_id(window); process != 0) {
        if (auto path = desktop.process_image_path(process, kImagePathUnits)) {
            app.exe = utf16_to_utf8(executable_file_name(*path));
        }
    }
    return app;
}

FocusedApp get_focused_app(AppState& state) { return get_focused_app(state, platform::desktop()); }

}  // namespace tq
