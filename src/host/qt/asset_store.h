#pragma once
// Reading the embedded page files: lookup by request path, brotli decompression and the MIME type
// that a web view expects for each extension. Pure functions over the static table; any thread.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "host/context.h"

namespace tq::host {

// The record for a request path ("/" stands for "/index.html"); null when there is none.
[[nodiscard]] const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

// The original bytes of a record; the decoder's complaint when the data is not valid brotli.
[[nodiscard]] std::expected<std::string, std::string> decompress_asset(const Asset& asset);

// "text/html", "text/javascript", ... by extension (case-insensitive); "application/octet-stream"
// for anything unknown.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

}  // namespace tq::host
