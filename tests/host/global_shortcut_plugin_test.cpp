// The global-shortcut plug-in over a fake keyboard: the page's calls, the events its channel gets,
// refusals that leave nothing behind, and the program's own keystrokes kept out.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/qt/global_shortcut_plugin.h"
#include "platform/fake/global_shortcuts_fake.h"
#include "platform/synthetic_keys.h"

namespace tq::host {
namespace {

using nlohmann::json;
using platform::parse_shortcut;

// Records whichever answer the plugin gave. call() checks resolved first, and a call that receives
// neither answer reads as "error:(no answer)".
struct Answer : Resolver {
    std::optional<std::string> resolved, rejected;
    void resolve(const std::string& result) override { resolved = result; }
    void reject(const std::string& error) override { rejected = error; }
};

// Stands in for a page's channel. json::parse throws on a message that is not JSON, and open is
// the flag a test clears to make the channel count as closed.
struct PageChannel : Channel {
    explicit PageChannel(std::uint32_t channel_id) : m_id(channel_id) {}
    std::uint32_t id() const override { return m_id; }
    bool is_open() const override { return open; }
    void send(const std::string& message) override {
        // The mutex guards messages between send, which the plugin may call from its key-event
        // path, and taken on the test thread.
        std::lock_guard lock(mutex);
        messages.push_back(json::parse(message));
    }
    // Returns everything sent since the previous call and empties the list, so each check sees
    // only new events.
    std::vector<json> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(messages, {});
    }
    std::mutex mutex;
    std::vector<json> messages;
    std::uint32_t m_id;
    std::atomic<bool> open{true};
};

// plugin is declared last, so keyboard, channel and backends_made are already constructed when the
// factory runs; it is also destroyed first, while the keyboard it uses still exists.
class GlobalShortcutPluginTest : public ::testing::Test {
protected:
    GlobalShortcutPluginTest()
        : plugin(make_global_shortcut_plugin([this](platform::ShortcutEventHandler handler) {
              // Counts backends so a test can check that registering several times reuses one
              // backend.
              ++backends_made;
              return std::expected<std::unique_ptr<platform::GlobalShortcuts>, std::string>(
                  std::make_unique<platform::FakeGlobalShortcuts>(keyboard, std::move(handler)));
          })) {}

    // Calls the command; "ok:<json>" or "error:<text>".
    std::string call(const std::string& command, json args) {
        auto answer = std::make_shared<Answer>();
        Invoke invoke;
        invoke.command = command;
        invoke.payload = std::move(args);
        invoke.resolver = answer;
        // Looks up the fixture's current channel through this, so replacing channel (as the reload
        // test does) changes what later calls resolve; every other id gets null, which the plugin
        // refuses.
        invoke.channel = [this](std::uint32_t id) -> std::shared_ptr<Channel> {
            return id == channel->id() ? channel : nullptr;
        };
        // Every command sent through call must be claimed by the plugin; unknown commands are
        // checked with handle directly.
        EXPECT_TRUE(plugin->handle(invoke));
        return answer->resolved ? "ok:" + *answer->resolved
                                : "error:" + answer->rejected.value_or("(no answer)");
    }
    std::string register_list(std::vector<std::string> texts) {
        // The handler goes as {"__tqChannel": id}, the object form the plugin resolves through
        // invoke.channel.
        return call("register", {{"shortcuts", texts}, {"handler", {{"__tqChannel", channel->id()}}}});
    }
    bool registered(const std::string& text) {
        return call("is_registered", {{"shortcut", text}}) == "ok:true";
    }
    // Presses and lets go; answers the states the page received.
    std::vector<std::string> tap(const std::string& text) {
        // value() throws if the text does not parse, so tap accepts only valid shortcuts.
        const auto shortcut = parse_shortcut(text).value();
        keyboard->press(shortcut);
        keyboard->release(shortcut);
        return states();
    }
    std::vector<std::string> states() {
        std::vector<std::string> out;
        // Each message must carry a string "state"; the conversion to std::string throws
        // otherwise.
        for (const json& message : channel->taken()) out.push_back(message["state"]);
        return out;
    }

    std::shared_ptr<platform::FakeKeyboard> keyboard = std::make_shared<platform::FakeKeyboard>();
    // Id 7 matches the literal 7 that some tests write directly into their arguments.
    std::shared_ptr<PageChannel> channel = std::make_shared<PageChannel>(7);
    int backends_made = 0;
    std::unique_ptr<Plugin> plugin;
};

using States = std::vector<std::string>;

TEST_F(GlobalShortcutPluginTest, EventsReachTheChannelOncePerPressWithTheRegisteredText) {
    // Registered as "ctrl+space" but pressed as the parsed "Ctrl+Space"; the events must carry the
    // text exactly as it was registered.
    ASSERT_EQ(register_list({"ctrl+space", "Escape"}), "ok:null");
    const auto space = parse_shortcut("Ctrl+Space").value();
    keyboard->press(space);
    keyboard->press(space);  // held: the system repeats, the page hears one press
    keyboard->release(space);
    keyboard->release(space);
    const auto messages = channel->taken();
    // The repeated press while held and the second release add nothing, leaving one Pressed and
    // one Released that share one id.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["shortcut"], "ctrl+space");
    EXPECT_EQ(messages[0]["state"], "Pressed");
    EXPECT_EQ(messages[1]["state"], "Released");
    EXPECT_EQ(messages[0]["id"], messages[1]["id"]);
    EXPECT_EQ(tap("Escape"), (States{"Pressed", "Released"}));
    // Ctrl+Escape was never registered, so the page hears nothing even though Escape is part of
    // it.
    EXPECT_EQ(tap("Ctrl+Escape"), States{});
    EXPECT_EQ(backends_made, 1);
}

TEST_F(GlobalShortcutPluginTest, ARefusedRegistrationLeavesNoneOfItsListBehind) {
    ASSERT_EQ(register_list({"Ctrl+Space"}), "ok:null");
    // The fake refuses to grab combinations listed in taken, which here stands for another program
    // holding Alt+F9.
    keyboard->taken.push_back(parse_shortcut("Alt+F9").value());
    const struct {
        std::vector<std::string> texts;
        std::string error;
    } cases[] = {
        {{"Ctrl+K", "CTRL+SPACE"}, "error:Shortcut \"CTRL+SPACE\" is already registered"},
        {{"Ctrl+K", "ctrl+k"}, "error:Shortcut \"ctrl+k\" is already registered"},
        {{"Ctrl+K", "Alt+F9"},
         "error:Cannot register shortcut \"Alt+F9\": another program already holds this key combination"},
        {{"Ctrl+K", "Ctrl+Nope"}, "error:Invalid shortcut \"Ctrl+Nope\": unknown key \"Nope\""},
        {{"Ctrl+K", ""}, "error:Invalid shortcut \"\": the text is empty"},
    };
    // Each case pairs a valid Ctrl+K with a failing second entry; Ctrl+K must be neither
    // registered nor grabbed afterwards, so only Ctrl+Space keeps grab_count at 1. "CTRL+SPACE"
    // and "ctrl+k" show that duplicates are matched without regard to case, both against earlier
    // registrations and within the same list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(register_list(c.texts), c.error);
        EXPECT_FALSE(registered("Ctrl+K"));
        EXPECT_EQ(keyboard->grab_count(), 1u);
        EXPECT_EQ(tap("Ctrl+K"), States{});
    }
    EXPECT_EQ(tap("Ctrl+Space"), (States{"Pressed", "Released"}));  // the earlier one still works
}

TEST_F(GlobalShortcutPluginTest, ArgumentsThatAreNotAListAndAChannelAreRefused) {
    // A missing handler and an unknown channel id (99) fail with the same message.
    EXPECT_EQ(
        call("register", {{"shortcuts", {"Ctrl+K"}}}),
        "error:invalid arguments for command plugin:global-shortcut|register: the key handler must be a "
        "channel of this page");
    EXPECT_EQ(
        call("register", {{"shortcuts", {"Ctrl+K"}}, {"handler", {{"__tqChannel", 99}}}}),
        "error:invalid arguments for command plugin:global-shortcut|register: the key handler must be a "
        "channel of this page");
    EXPECT_EQ(
        call("register", {{"shortcuts", "Ctrl+K"}, {"handler", {{"__tqChannel", 7}}}}),
        "error:invalid arguments for command plugin:global-shortcut|register: the key shortcuts must be a "
        "list of texts");
    EXPECT_EQ(call("unregister", json::object()),
              "error:invalid arguments for command plugin:global-shortcut|unregister: the key shortcuts is "
              "missing");
    // No refused call grabbed anything.
    EXPECT_EQ(keyboard->grab_count(), 0u);
    Invoke unknown;
    unknown.command = "register_all";
    // An unknown command returns false, so the plugin does not claim it.
    EXPECT_FALSE(plugin->handle(unknown));
}

TEST_F(GlobalShortcutPluginTest, UnregisterFreesTheShortcutForANewRegistration) {
    // The single-text form, as older pages send it.
    ASSERT_EQ(call("register", {{"shortcut", "Ctrl+Shift+V"}, {"handler", {{"__tqChannel", 7}}}}), "ok:null");
    ASSERT_EQ(register_list({"Escape", "Ctrl+Space"}), "ok:null");
    EXPECT_TRUE(registered("ctrl+shift+v"));
    EXPECT_EQ(call("unregister", {{"shortcut", "Ctrl+Shift+V"}}), "ok:null");
    // Unregistering a shortcut that is already gone, alongside a registered one, still succeeds.
    EXPECT_EQ(call("unregister", {{"shortcuts", {"Ctrl+Shift+V", "Escape"}}}),
              "ok:null");  // one already gone
    EXPECT_FALSE(registered("Ctrl+Shift+V"));
    EXPECT_FALSE(registered("Escape"));
    EXPECT_EQ(tap("Ctrl+Shift+V"), States{});
    EXPECT_EQ(tap("Ctrl+Space"), (States{"Pressed", "Released"}));
    // After unregistering, the same text can be registered again and it fires.
    EXPECT_EQ(register_list({"Ctrl+Shift+V"}), "ok:null");
    EXPECT_EQ(tap("Ctrl+Shift+V"), (States{"Pressed", "Released"}));
    // unregister_all releases every grab, as the count of 0 confirms.
    EXPECT_EQ(call("unregister_all", json::object()), "ok:null");
    EXPECT_EQ(keyboard->grab_count(), 0u);
    EXPECT_FALSE(registered("Ctrl+Space"));
}

// A page that reloads registers its shortcuts again from its new document; those of the old one,
// whose channel is gone, give way instead of refusing it.
TEST_F(GlobalShortcutPluginTest, AReloadedPageTakesOverTheShortcutsOfItsEarlierDocument) {
    ASSERT_EQ(register_list({"Ctrl+Space", "Escape"}), "ok:null");
    EXPECT_EQ(register_list({"Ctrl+Space"}), "error:Shortcut \"Ctrl+Space\" is already registered");
    // The old document's channel is closed, and a new channel reuses id 7; registering again now
    // succeeds, the old document's Escape is dropped rather than carried over, and only Ctrl+Space
    // remains grabbed.
    channel->open = false;
    channel = std::make_shared<PageChannel>(7);
    ASSERT_EQ(register_list({"Ctrl+Space"}), "ok:null");
    EXPECT_FALSE(registered("Escape"));
    EXPECT_EQ(keyboard->grab_count(), 1u);
    EXPECT_EQ(tap("Ctrl+Space"), (States{"Pressed", "Released"}));
}

TEST_F(GlobalShortcutPluginTest, ThePressesOfTheProgramsOwnKeystrokesAreDropped) {
    ASSERT_EQ(register_list({"Ctrl+Shift+V", "Ctrl+Space"}), "ok:null");
    const auto paste = parse_shortcut("Ctrl+Shift+V").value();
    const auto space = parse_shortcut("Ctrl+Space").value();
    // This press happens before any synthetic sending, so the page hears it.
    keyboard->press(space);  // the user holds the record shortcut
    {
        // While this object lives, presses count as the program's own and are dropped, except the
        // release of Ctrl+Space, whose press the page already heard.
        platform::SyntheticKeystrokes sending;
        keyboard->press(paste);  // the paste chord of the plain-text mode
        keyboard->release(paste);
        keyboard->release(space);  // a release whose press the page heard still goes out
    }
    EXPECT_EQ(states(), (States{"Pressed", "Released"}));
    // Just after the keys went out, a late event is still the program's own, and so is its release.
    keyboard->press(paste);
    keyboard->release(paste);
    EXPECT_EQ(states(), States{});
}

TEST(SyntheticKeystrokes, CountAsInFlightUntilTheGraceAfterTheLastOneEnded) {
    using Clock = std::chrono::steady_clock;
    const auto before = Clock::now();
    std::optional<platform::SyntheticKeystrokes> sending(std::in_place);
    // While a sender is alive, the keys count as in flight for any time point, even one an hour
    // later.
    EXPECT_TRUE(platform::synthetic_keys_in_flight(before + std::chrono::hours(1)));  // however long it takes
    const auto ending = Clock::now();
    sending.reset();
    const auto ended = Clock::now();
    // ending comes before the sender ends and ended after it, so the check that must be true uses
    // the earliest possible end minus 1 ms and the check that must be false uses the latest end
    // plus the grace.
    EXPECT_TRUE(platform::synthetic_keys_in_flight(ending + platform::kSyntheticKeysGrace -
                                                   std::chrono::milliseconds(1)));
    EXPECT_FALSE(platform::synthetic_keys_in_flight(ended + platform::kSyntheticKeysGrace));
}

TEST(SyntheticKeystrokes, ListenersHearOneSuspendAndOneResumeForNestedSenders) {
    std::vector<bool> heard;
    // The listener hears true when the first sender starts and false when the last one ends; the
    // nested sender adds nothing, and the sender created after removal is never heard.
    const auto id = platform::add_synthetic_keys_listener([&](bool suspend) { heard.push_back(suspend); });
    {
        platform::SyntheticKeystrokes outer;
        platform::SyntheticKeystrokes inner;
    }
    platform::remove_synthetic_keys_listener(id);
    { platform::SyntheticKeystrokes after; }
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tq::host
