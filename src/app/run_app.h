#pragma once
// The program's start-up sequence: web-view environment, plug-ins, shared state, packaged
// configuration on its own thread, then the host's event loop.

#include <functional>

#include "host/builder.h"
#include "host/context.h"

namespace tq {

// Sets WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS and, when APPDATA is set, WEBVIEW2_USER_DATA_FOLDER
// (creating the folder when it can). Returns false when a variable could not be set.
[[nodiscard]] bool prepare_webview_environment();

// Registers the host's plug-ins in the program's order.
void register_plugins(host::Builder& builder);

// Runs build on a thread with an 8 MiB stack and returns its record. Ends the process with code
// 101 when building fails, and stops it when the thread cannot be created.
[[nodiscard]] host::Context build_context_on_thread(const std::function<host::Context()>& build);

// Never returns: the host's event loop ends the process.
[[noreturn]] void run_app(int& argc, char** argv);

}  // namespace tq
