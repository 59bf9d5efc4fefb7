#pragma once
// What the host reads of its process and user, with one implementation per system
// (process_env_posix.cpp, process_env_windows.cpp), and the mapping of the web-view environment
// onto Qt WebEngine's.

#include <string>

namespace tq::host {

// True for the superuser, under whom Chromium's sandbox refuses to start.
[[nodiscard]] bool running_as_root();
// Tells the user's processes apart from other users' (the numeric user id on POSIX).
[[nodiscard]] std::string user_id_text();

// existing + " " + extra, unless extra is empty or already one of existing's words. Pure.
[[nodiscard]] std::string merged_chromium_flags(const std::string& existing, const std::string& extra);

// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS goes into QTWEBENGINE_CHROMIUM_FLAGS; as root the sandbox
// is switched off. Before the web engine starts.
void prepare_web_engine_environment();

}  // namespace tq::host
