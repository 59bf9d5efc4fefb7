#pragma once
// The start-up log: one line per call appended to "startup.log" in the application data directory
// and echoed to standard error with the "[TQ] " prefix. Never fails; any thread; no lock.

#include <string_view>

#include "host/app_handle.h"

namespace tq {

void append_startup_log(const host::AppHandle& app, std::string_view line);

}  // namespace tq
