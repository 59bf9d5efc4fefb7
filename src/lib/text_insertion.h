#pragma once
// Putting a transcription into the application that had the focus when the recording began, and
// describing that application: the commands paste_text and get_focused_app, and send_key_chord.
//
// Both commands work on the window saved in AppState::target_window and never change it. They run
// on the command thread and block it for their waits (and the desktop's own work); the desktop layer
// hands what belongs to the GUI thread over to it. Failures are the desktop's texts, unchanged.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "lib/focused_app.h"
#include "platform/desktop.h"

namespace tq {

// Blocks the calling thread for the given time; tests swap in one that records instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Presses the keys in order and releases them in reverse order with a fresh synthesiser. A failed
// press releases the keys already down (in reverse, results ignored) and fails with the press's
// text; otherwise every release is tried and the first failed release's text is returned.
[[nodiscard]] std::expected<void, std::string> send_key_chord(platform::Desktop& desktop,
                                                              const std::vector<platform::Key>& keys);

// Clipboard first (it stays there), then the saved window to the front (unreported when that
// fails), then the text: typed when insert_mode is exactly "type", else pasted with Control+V, or
// Control+Shift+V when insert_mode is exactly "plain_text".
[[nodiscard]] std::expected<void, std::string> paste_text(AppState& state, const std::string& text,
                                                          const std::optional<std::string>& insert_mode,
                                                          platform::Desktop& desktop, const Sleeper& sleep);
[[nodiscard]] std::expected<void, std::string> paste_text(AppState& state, const std::string& text,
                                                          const std::optional<std::string>& insert_mode);

// The saved target window (or the foreground window when none is saved or its lock is poisoned):
// title (at most 511 UTF-16 units), class (at most 255) and executable file name. Never fails; what
// cannot be read is empty.
[[nodiscard]] FocusedApp get_focused_app(AppState& state, platform::Desktop& desktop);
[[nodiscard]] FocusedApp get_focused_app(AppState& state);

// The last component of a Windows or POSIX path ('\\' and '/' both separate; separators at the end
// are passed over), or the whole path when it has no file-name component (a root, a drive, "..").
[[nodiscard]] std::u16string executable_file_name(const std::u16string& path);

}  // namespace tq
