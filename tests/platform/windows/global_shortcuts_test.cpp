// Global shortcuts on Win32 (under Wine): registration, refusal of a combination another thread
// holds, release, and the events of keys sent with SendInput.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/global_shortcuts.h"

namespace tq::platform {
namespace {

using Event = std::pair<ShortcutId, ShortcutState>;

// Gathers events from the shortcut callback, which may run on another thread, under a mutex.
// take() waits until enough events have arrived.
class Events {
public:
    void add(ShortcutId id, ShortcutState state) {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(id, state);
        m_changed.notify_all();
    }
    std::vector<Event> take(std::size_t count,
                            std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        // The wait ends once count events have arrived or the patience runs out. Everything
        // gathered is then handed over, so comparing whole vectors also catches extra or missing
        // events.
        m_changed.wait_for(lock, patience, [&] { return m_events.size() >= count; });
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// The callback holds events by reference, so Events must outlive the shortcuts object; each test
// declares it first. On failure the function returns null after an EXPECT records the error.
std::unique_ptr<GlobalShortcuts> make(Events& events) {
    auto made =
        create_global_shortcuts([&events](ShortcutId id, ShortcutState state) { events.add(id, state); });
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
}

std::expected<void, std::string> grab(GlobalShortcuts& shortcuts, ShortcutId id, const std::string& text) {
    // value() throws when the text does not parse. The text is also passed as given, and refusal
    // messages quote it in that spelling.
    return shortcuts.grab(id, parse_shortcut(text).value(), text);
}

// Each pair is a virtual key and whether it is a release. All of them go in one SendInput call, so
// no other input falls between them, and the assertion checks every event was inserted.
void send_keys(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<INPUT> inputs;
    for (const auto& [vk, up] : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    }
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
}

TEST(GlobalShortcutsWin32, ACombinationHeldElsewhereIsRefusedUntilItIsReleased) {
    Events events_a, events_b;
    auto a = make(events_a);
    auto b = make(events_b);
    ASSERT_TRUE(a && b);
    // Two GlobalShortcuts objects hold the combination against each other. The refusal ignores the
    // case difference and quotes the text as b wrote it.
    ASSERT_TRUE(grab(*a, 1, "Ctrl+Alt+F7"));
    auto refused = grab(*b, 1, "ctrl+alt+f7");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Cannot register shortcut \"ctrl+alt+f7\": another program already holds this key combination");
    a->release(1);
    EXPECT_TRUE(grab(*b, 1, "Ctrl+Alt+F7"));
    EXPECT_TRUE(grab(*a, 2, "Ctrl+Alt+F8"));  // another combination is free all along
}

TEST(GlobalShortcutsWin32, KeysGiveOnePressThenTheReleaseButTheProgramsOwnGiveNone) {
    Events events;
    auto shortcuts = make(events);
    ASSERT_TRUE(shortcuts);
    ASSERT_TRUE(grab(*shortcuts, 1, "Ctrl+Shift+F9"));
    send_keys({{VK_CONTROL, false}, {VK_SHIFT, false}, {VK_F9, false}});
    // Holding the chord gives one Pressed event and letting go gives one Released event, with no
    // repeats.
    EXPECT_EQ(events.take(1), (std::vector<Event>{{1, ShortcutState::Pressed}}));
    send_keys({{VK_F9, true}, {VK_SHIFT, true}, {VK_CONTROL, true}});
    EXPECT_EQ(events.take(1), (std::vector<Event>{{1, ShortcutState::Released}}));

    ASSERT_TRUE(grab(*shortcuts, 2, "Ctrl+Shift+V"));
    {
        auto synthesizer = desktop().create_synthesizer();
        ASSERT_TRUE(synthesizer);
        for (const Key& key : {Key::control(), Key::shift(), Key::of(U'v')})
            ASSERT_TRUE((*synthesizer)->press(key));
        for (const Key& key : {Key::of(U'v'), Key::shift(), Key::control()})
            ASSERT_TRUE((*synthesizer)->release(key));
    }
    // Keys from the program's own synthesiser must fire none of its shortcuts. The short patience
    // bounds the wait for an event that should never come.
    EXPECT_EQ(events.take(1, std::chrono::milliseconds(300)), std::vector<Event>{});
}

TEST(GlobalShortcutsWin32, ShortcutsWhoseIdsAgreeInTheLowBitsKeepTheirOwnKeys) {
    Events events;
    auto shortcuts = make(events);
    ASSERT_TRUE(shortcuts);
    ASSERT_TRUE(grab(*shortcuts, 1, "Ctrl+Shift+F9"));
    // Ids a long run reaches (one cancel shortcut per dictation) that agree with 1 in every bit
    // RegisterHotKey's id range has; taking and letting go of them must leave 1 alone.
    const std::vector<ShortcutId> ids = {0x4001, 0xC001, 0x10001, 0x14001, 0x4001};
    for (ShortcutId id : ids) {
        ASSERT_TRUE(grab(*shortcuts, id, "Ctrl+Shift+F10")) << id;
        shortcuts->release(id);
    }
    ASSERT_TRUE(grab(*shortcuts, 0x4001, "Ctrl+Shift+F10"));

    // F9 still reaches id 1 and F10 reaches 0x4001. The grabs and releases of the other ids
    // therefore neither removed id 1's registration nor took it over.
    send_keys({{VK_CONTROL, false}, {VK_SHIFT, false}, {VK_F9, false}});
    EXPECT_EQ(events.take(1), (std::vector<Event>{{1, ShortcutState::Pressed}}));
    send_keys({{VK_F9, true}, {VK_SHIFT, true}, {VK_CONTROL, true}});
    EXPECT_EQ(events.take(1), (std::vector<Event>{{1, ShortcutState::Released}}));
    send_keys({{VK_CONTROL, false}, {VK_SHIFT, false}, {VK_F10, false}});
    EXPECT_EQ(events.take(1), (std::vector<Event>{{0x4001, ShortcutState::Pressed}}));
    send_keys({{VK_F10, true}, {VK_SHIFT, true}, {VK_CONTROL, true}});
    EXPECT_EQ(events.take(1), (std::vector<Event>{{0x4001, ShortcutState::Released}}));
}

}  // namespace
}  // namespace tq::platform
