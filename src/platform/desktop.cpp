/*
 * Holds the process-wide desktop under one mutex: a replacement from use_desktop wins, otherwise
 * the platform's desktop is created on first call and kept, so clearing a replacement returns to
 * that same object.
 */
#include "platform/desktop.h"

#include <mutex>
#include <utility>

namespace tq::platform {

// Defined by the implementation of the target system.
std::shared_ptr<Desktop> create_platform_desktop();

namespace {

std::mutex g_desktop_mutex;
std::shared_ptr<Desktop> g_replacement;
std::shared_ptr<Desktop> g_platform;

}  // namespace

Desktop& desktop() {
    std::lock_guard lock(g_desktop_mutex);
    if (g_replacement) return *g_replacement;
    if (!g_platform) g_platform = create_platform_desktop();
    return *g_platform;
}

void use_desktop(std::shared_ptr<Desktop> replacement) {
    std::lock_guard lock(g_desktop_mutex);
    g_replacement = std::move(replacement);
}

}  // namespace tq::platform
