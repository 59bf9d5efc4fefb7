/*
 * Opens the log file afresh on every call in append mode, so no handle is kept between calls. When
 * the host reports no data directory, or the directory cannot be created, only the standard-error
 * echo happens.
 */
#include "lib/startup_log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tq {

void append_startup_log(const host::AppHandle& app, std::string_view line) {
    if (auto dir = app.app_data_dir()) {
        std::error_code ignored;
        std::filesystem::create_directories(*dir, ignored);
        std::ofstream file(*dir / "startup.log", std::ios::app | std::ios::binary);
        if (file) {
            file << line << '\n';  // write errors are ignored: the log must never stop the program
        }
    }
    // Prefix, line and newline are joined first, so standard error gets them in one write, flushed
    // at once.
    std::string echoed = "[TQ] ";
    echoed.append(line);
    echoed.push_back('\n');
    std::fwrite(echoed.data(), 1, echoed.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tq
