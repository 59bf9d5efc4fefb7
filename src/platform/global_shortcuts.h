#pragma once
// System-wide keyboard shortcuts: X11 passive key grabs on the root window on Linux, RegisterHotKey
// on Windows, and a scripted fake for tests.
//
// An implementation owns a thread of its own that waits for the system's key events without
// polling and calls the event handler there, once per press (a held key does not repeat) and once
// per release. grab and release may be called from any thread; they finish before they return.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/shortcut.h"

namespace tq::platform {

enum class ShortcutState { Pressed, Released };

using ShortcutId = std::uint32_t;
using ShortcutEventHandler = std::function<void(ShortcutId id, ShortcutState state)>;

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Takes the combination for the id. Fails with a text naming `text` (the shortcut as the user
    // wrote it) when the key does not exist on this keyboard or another program holds the
    // combination; nothing of the attempt stays behind then.
    virtual std::expected<void, std::string> grab(ShortcutId id, const Shortcut& shortcut,
                                                  const std::string& text) = 0;
    // Lets go of the id's combination; an unknown id does nothing.
    virtual void release(ShortcutId id) = 0;
};

// The platform's implementation, calling handler on its own thread. Fails with the reason when the
// desktop cannot be reached (no X display).
[[nodiscard]] std::expected<std::unique_ptr<GlobalShortcuts>, std::string> create_global_shortcuts(
    ShortcutEventHandler handler);

}  // namespace tq::platform
