#pragma once
// What the host reads of its process and user, with one implementation per system
// (process_env_posix.cpp, process_env_windows.cpp), and the mapping of the web-view environment
// onto Qt WebEngine's.

#include <QtGlobal>

#include <expected>
#include <filesystem>
#include <string>

namespace tq::host {

// True for the superuser, under whom Chromium's sandbox refuses to start.
[[nodiscard]] bool running_as_root();
// Tells the user's processes apart from other users' (the numeric user id on POSIX).
[[nodiscard]] std::string user_id_text();

#ifndef _WIN32
// Where a later start of this user finds the running instance (Windows has a pipe of its own,
// platform/instance_pipe.h): the full path of a local socket in a folder only this user can reach,
// the first of $XDG_RUNTIME_DIR when it is private to the user, <cache>/<identifier>/ in the
// user's cache folder ($XDG_CACHE_HOME or ~/.cache) and a folder of the user's own in the
// temporary folder, whose path fits a socket address. Fails, with the reason for each place, when
// there is no such folder.
[[nodiscard]] std::expected<std::string, std::string> instance_socket_name(const std::string& identifier);
// True when the process at the other end of a connected local socket runs as this user.
[[nodiscard]] bool peer_is_this_user(qintptr socket_descriptor);

// The folder exists, is no symbolic link, belongs to this user and is closed to everyone else
// (no group or other permission bits); otherwise the reason.
[[nodiscard]] std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder);
// Creates the folder with mode 0700 when it is missing, then checks it as above; an existing
// folder is never loosened or taken over.
[[nodiscard]] std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);
#endif

// existing + " " + extra, unless extra is empty or already one of existing's words. Pure.
[[nodiscard]] std::string merged_chromium_flags(const std::string& existing, const std::string& extra);

// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS goes into QTWEBENGINE_CHROMIUM_FLAGS; as root the sandbox
// is switched off. Before the web engine starts.
void prepare_web_engine_environment();

}  // namespace tq::host
