#pragma once
// The program's embedded page files, generated at build time from the built page (tq_assets) or, in
// tests, from a fixture folder: each record holds a path ("/index.html") and brotli-compressed bytes.

#include <span>

#include "host/context.h"

namespace tq::host {

// The whole table, sorted by path; static data, any thread.
[[nodiscard]] std::span<const Asset> embedded_assets();

}  // namespace tq::host
