#pragma once
// The packaged configuration: every constant the host needs before it opens anything (identity,
// the "main" window, build settings, bundle icons, updater settings, package information,
// permission tables, default window icon) plus the embedded page files the caller passes in.

#include <span>

#include "host/context.h"

namespace tq {

// Cannot fail: every value is a constant. The record refers to the assets; they must outlive it.
[[nodiscard]] host::Context build_app_context(std::span<const host::Asset> assets);

// Body of the thread on which run_app has the record built: builds it and hands it back.
[[nodiscard]] host::Context app_context_thread(std::span<const host::Asset> assets);

}  // namespace tq
