#pragma once
// Where a file that a page offers as a download is saved: its base name inside the download
// folder, never a path that leaves the folder, and never over a file that is already there.
// Pure logic over std::filesystem; any thread.

#include <filesystem>
#include <string_view>

namespace tq::host {

// The last component of the page's suggested name (both '/' and '\\' separate components);
// "download" when nothing usable is left ("", ".", "..").
[[nodiscard]] std::filesystem::path download_base_name(std::string_view suggested);

// folder / name when no such file exists; otherwise the first free "stem (n)ext", n = 1, 2, ...
// (the extension is the last one: "a.tar.gz" gives "a.tar (1).gz").
[[nodiscard]] std::filesystem::path unused_download_path(const std::filesystem::path& folder,
                                                         const std::filesystem::path& name);

}  // namespace tq::host
