/*
 * Turns a page's suggested download name into a bare file name, then finds a path in the download
 * folder that nothing occupies by adding " (n)" before the extension until the name is free.
 */
#include "host/qt/download_name.h"

#include <string>
#include <system_error>

namespace tq::host {

std::filesystem::path download_base_name(std::string_view suggested) {
    // Example: "../x/report.pdf" gives "report.pdf", while "dir/" leaves an empty base and falls
    // back to "download".
    const std::size_t separator = suggested.find_last_of("/\\");
    std::string_view base = separator == std::string_view::npos ? suggested : suggested.substr(separator + 1);
    if (base.empty() || base == "." || base == "..") base = "download";
    // The suggested bytes are taken as UTF-8.
    return std::filesystem::path(std::u8string(base.begin(), base.end()));
}

std::filesystem::path unused_download_path(const std::filesystem::path& folder,
                                           const std::filesystem::path& name) {
    std::error_code ec;
    std::filesystem::path candidate = folder / name;
    // symlink_status, not status: a link counts as taken even when its target is missing, and the
    // link is never followed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
    const std::u8string stem = name.stem().u8string();
    const std::u8string extension = name.extension().u8string();
    // Stops at the first free number: with "a.txt" and "a (1).txt" both present, it returns "a
    // (2).txt".
    for (unsigned n = 1;; ++n) {
        const std::string number = " (" + std::to_string(n) + ")";
        candidate = folder / (stem + std::u8string(number.begin(), number.end()) + extension);
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
    }
}

}  // namespace tq::host
