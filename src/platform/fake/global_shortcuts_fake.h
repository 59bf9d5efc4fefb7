#pragma once
// Global shortcuts for tests: a keyboard that the test presses by hand. The test keeps the shared
// FakeKeyboard; each FakeGlobalShortcuts made over it grabs there. Combinations in `taken` belong to
// "another program" and are refused. press and release call the handler of whoever grabbed the
// combination, on the test's thread, exactly as a real keyboard would (a held key reports once).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.h"

namespace tq::platform {

class FakeKeyboard {
public:
    std::vector<Shortcut> taken;

    // Presses the combination; true when a grab answered it.
    bool press(const Shortcut& shortcut) { return send(shortcut, ShortcutState::Pressed); }
    bool release(const Shortcut& shortcut) { return send(shortcut, ShortcutState::Released); }

    [[nodiscard]] std::size_t grab_count() const {
        std::lock_guard lock(m_mutex);
        return m_grabs.size();
    }

private:
    friend class FakeGlobalShortcuts;
    struct Grab {
        const void* owner = nullptr;
        ShortcutId id = 0;
        Shortcut shortcut;
        ShortcutEventHandler handler;
    };

    bool send(const Shortcut& shortcut, ShortcutState state) {
        std::vector<std::pair<ShortcutEventHandler, ShortcutId>> targets;
        {
            std::lock_guard lock(m_mutex);
            for (const Grab& grab : m_grabs) {
                if (grab.shortcut == shortcut) targets.emplace_back(grab.handler, grab.id);
            }
        }
        for (auto& [handler, id] : targets) handler(id, state);
        return !targets.empty();
    }

    mutable std::mutex m_mutex;
    std::vector<Grab> m_grabs;
};

class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    FakeGlobalShortcuts(std::shared_ptr<FakeKeyboard> keyboard, ShortcutEventHandler handler)
        : m_keyboard(std::move(keyboard)), m_handler(std::move(handler)) {}
    ~FakeGlobalShortcuts() override {
        std::lock_guard lock(m_keyboard->m_mutex);
        std::erase_if(m_keyboard->m_grabs, [&](const auto& grab) { return grab.owner == this; });
    }

    std::expected<void, std::string> grab(ShortcutId id, const Shortcut& shortcut,
                                          const std::string& text) override {
        std::lock_guard lock(m_keyboard->m_mutex);
        for (const Shortcut& taken : m_keyboard->taken) {
            if (taken == shortcut)
                return std::unexpected("Cannot register shortcut \"" + text +
                                       "\": another program already holds this key combination");
        }
        m_keyboard->m_grabs.push_back({this, id, shortcut, m_handler});
        return {};
    }

    void release(ShortcutId id) override {
        std::lock_guard lock(m_keyboard->m_mutex);
        std::erase_if(m_keyboard->m_grabs,
                      [&](const auto& grab) { return grab.owner == this && grab.id == id; });
    }

private:
    std::shared_ptr<FakeKeyboard> m_keyboard;
    ShortcutEventHandler m_handler;
};

}  // namespace tq::platform
