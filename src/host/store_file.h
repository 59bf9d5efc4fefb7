#pragma once
// The key-value store's files: where a store name may point, and what a file must hold. Pure
// functions over paths and bytes (the store plug-in does the reading and writing); any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tq::host {

// The file of a store named by the page ("settings.json", "profiles/work.json") inside the data
// folder. Refused: an empty name, an absolute one, a drive or device prefix, a ".." step, a ':' or a
// NUL, and a name that ends in a separator; '/' and '\' both separate steps on every system.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_store_path(
    const std::filesystem::path& data_dir, std::string_view name);

// Deeper files are refused. The store writes nothing deeper: a page's arguments are at most 128
// levels deep, so a value set through them is at most 127 below the file's object.
inline constexpr std::size_t kMaxStoreFileDepth = 128;

// The entries of a store file's text: a JSON object at most kMaxStoreFileDepth deep. Anything else
// is refused with a text that names the file.
[[nodiscard]] std::expected<nlohmann::ordered_json, std::string> parse_store_file(
    const std::filesystem::path& file, std::string_view text);

// The file's text as the store writes it: two-space indentation, entries in insertion order.
[[nodiscard]] std::string store_file_text(const nlohmann::ordered_json& entries);

}  // namespace tq::host
