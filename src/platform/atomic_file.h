#pragma once
// Replacing a file's contents in one step: the bytes go to a temporary file beside it, reach the
// disk (flushed and synced), and only then take the old file's place by a rename. A crash, a kill
// or a full disk at any point leaves either the old file whole or the new one whole, never a mix
// and never an empty file; a failed replacement removes its temporary file.
//
// POSIX calls on Linux, Win32 (MoveFileExW with write-through) on Windows. Any thread; two writers
// of the same file each leave a whole file behind (the last rename wins).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tq::platform {

// The folder must exist. A replaced file keeps its permissions; on Linux a new one is readable by
// its owner only. Fails with "cannot save <path>: <step>: <system message> (os error N)".
[[nodiscard]] std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                                     std::string_view bytes);

}  // namespace tq::platform
