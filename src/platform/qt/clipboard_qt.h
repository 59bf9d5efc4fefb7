#pragma once
// The system clipboard through Qt: the application's GUI thread owns it and serves its content to
// other programs for as long as the event loop runs, so the text outlives the call.

#include <expected>
#include <string>

namespace tq::platform::qt {

// Puts UTF-8 text on the clipboard. Any thread: from another one the work is handed to the GUI
// thread, which must be running its event loop, and waited for. Fails without a QGuiApplication or
// when the program could not become the clipboard's owner.
[[nodiscard]] std::expected<void, std::string> set_clipboard_text(const std::string& utf8);

}  // namespace tq::platform::qt
