/*
 * Implements the "global-shortcut" plug-in, which lets pages register system-wide key combinations
 * through a platform backend. handle() runs one command at a time under m_call_mutex, parses the
 * arguments, and keeps a map from ids to registrations, each holding the page channel that
 * receives press and release messages. The factory creates the backend on the first register that
 * needs it. The backend's thread calls on_event, which takes only m_state_mutex, and the command
 * side never holds that lock while calling the backend. Registrations whose channel has closed are
 * released at the next register.
 */
#include "host/qt/global_shortcut_plugin.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/plugins.h"
#include "platform/synthetic_keys.h"

namespace tq::host {
namespace {

using nlohmann::json;
using platform::Shortcut;
using platform::ShortcutId;
using platform::ShortcutState;

constexpr const char* kName = "global-shortcut";

// pressed_sent records whether the last press was passed on, so repeats are dropped and only
// releases of forwarded presses are sent.
struct Registration {
    std::string text;
    Shortcut shortcut;
    std::shared_ptr<Channel> channel;
    bool pressed_sent = false;
};

struct Refusal {
    std::string text;
};

class GlobalShortcutPlugin final : public Plugin {
public:
    explicit GlobalShortcutPlugin(GlobalShortcutsFactory factory) : m_factory(std::move(factory)) {}

    ~GlobalShortcutPlugin() override {
        // The backend's thread calls on_event; it ends before the registrations go.
        std::lock_guard lock(m_call_mutex);
        // Reset under the call mutex, so no command can use the backend while it shuts down.
        m_backend.reset();
    }

    [[nodiscard]] std::string name() const override { return kName; }

    bool handle(Invoke& invoke) override {
        const std::string& command = invoke.command;
        // Other commands return false and are reported as not found.
        if (command != "register" && command != "unregister" && command != "is_registered" &&
            command != "unregister_all")
            return false;
        std::lock_guard lock(m_call_mutex);
        const json* args = std::get_if<json>(&invoke.payload);
        if (args == nullptr || !args->is_object()) {
            reject_arguments(invoke, "the arguments are not a JSON object");
            return true;
        }
        // Each branch yields a JSON answer or the refusal text the page is rejected with.
        std::expected<json, Refusal> answer;
        if (command == "register")
            answer = register_shortcuts(invoke, *args);
        else if (command == "unregister")
            answer = unregister_shortcuts(*args);
        else if (command == "is_registered")
            answer = is_registered(*args);
        else
            answer = unregister_all();
        if (answer)
            invoke.resolver->resolve(answer->dump());
        else
            invoke.resolver->reject(answer.error().text);
        return true;
    }

private:
    static Refusal bad_arguments(const std::string& command, const std::string& why) {
        return {"invalid arguments for command plugin:" + std::string(kName) + "|" + command + ": " + why};
    }
    static void reject_arguments(Invoke& invoke, const std::string& why) {
        invoke.resolver->reject(bad_arguments(invoke.command, why).text);
    }

    // The texts of "shortcuts" (a list) or "shortcut" (one text).
    static std::expected<std::vector<std::string>, Refusal> texts_of(const json& args,
                                                                     const std::string& command) {
        // "shortcuts" takes precedence over "shortcut" when both are given, and a null value
        // counts as absent.
        if (auto list = args.find("shortcuts"); list != args.end() && !list->is_null()) {
            if (!list->is_array())
                return std::unexpected(bad_arguments(command, "the key shortcuts must be a list of texts"));
            std::vector<std::string> texts;
            for (const json& item : *list) {
                if (!item.is_string())
                    return std::unexpected(
                        bad_arguments(command, "the key shortcuts must be a list of texts"));
                texts.push_back(item.get<std::string>());
            }
            return texts;
        }
        if (auto one = args.find("shortcut"); one != args.end() && !one->is_null()) {
            if (!one->is_string())
                return std::unexpected(bad_arguments(command, "the key shortcut must be text"));
            return std::vector<std::string>{one->get<std::string>()};
        }
        return std::unexpected(bad_arguments(command, "the key shortcuts is missing"));
    }

    static std::expected<std::vector<std::pair<std::string, Shortcut>>, Refusal> parse_all(
        const std::vector<std::string>& texts) {
        std::vector<std::pair<std::string, Shortcut>> out;
        for (const std::string& text : texts) {
            auto shortcut = platform::parse_shortcut(text);
            // The first text that does not parse refuses the whole list, with the parser's own
            // message.
            if (!shortcut) return std::unexpected(Refusal{shortcut.error()});
            out.emplace_back(text, *shortcut);
        }
        return out;
    }

    // Compares parsed shortcuts, not their texts.
    std::optional<ShortcutId> find(const Shortcut& shortcut) {
        std::lock_guard lock(m_state_mutex);
        for (const auto& [id, registration] : m_registrations) {
            if (registration.shortcut == shortcut) return id;
        }
        return std::nullopt;
    }

    std::expected<json, Refusal> register_shortcuts(Invoke& invoke, const json& args) {
        auto texts = texts_of(args, invoke.command);
        if (!texts) return std::unexpected(texts.error());
        std::shared_ptr<Channel> channel;
        if (auto handler = args.find("handler"); handler != args.end()) {
            // A channel travels as {"__tqChannel": id}; a bare id is taken too.
            const json* id = handler->is_object() && handler->contains("__tqChannel")
                                 ? &(*handler)["__tqChannel"]
                                 : &*handler;
            // Out-of-range ids and ids not named in this call's arguments leave channel null,
            // which refuses the call.
            if (id->is_number_integer() && id->get<std::int64_t>() >= 0 &&
                id->get<std::int64_t>() <= 0xFFFFFFFF && invoke.channel)
                channel = invoke.channel(static_cast<std::uint32_t>(id->get<std::int64_t>()));
        }
        if (!channel)
            return std::unexpected(
                bad_arguments(invoke.command, "the key handler must be a channel of this page"));
        auto parsed = parse_all(*texts);
        if (!parsed) return std::unexpected(parsed.error());
        // Released before the duplicate check, so shortcuts of a reloaded or closed page no longer
        // count as taken.
        release_closed();
        for (std::size_t i = 0; i < parsed->size(); ++i) {
            const auto& [text, shortcut] = (*parsed)[i];
            // A shortcut is refused if it is already registered or repeated earlier in the same
            // list, e.g. ["Ctrl+K","Ctrl+K"] at the second; nothing is grabbed until the whole
            // list passes.
            bool twice = find(shortcut).has_value();
            for (std::size_t j = 0; j < i; ++j) twice = twice || (*parsed)[j].second == shortcut;
            if (twice) return std::unexpected(Refusal{"Shortcut \"" + text + "\" is already registered"});
        }
        if (!m_backend) {
            // If creation fails, m_backend stays null and the next register tries again.
            auto backend = m_factory([this](ShortcutId id, ShortcutState state) { on_event(id, state); });
            if (!backend) return std::unexpected(Refusal{backend.error()});
            m_backend = std::move(*backend);
        }
        std::vector<ShortcutId> taken;
        for (const auto& [text, shortcut] : *parsed) {
            // Ids only grow, so a released id is never handed out again.
            const ShortcutId id = m_next_id++;
            // Registered first, so a press that comes the moment the grab holds finds it.
            {
                std::lock_guard lock(m_state_mutex);
                m_registrations[id] = Registration{text, shortcut, channel, false};
            }
            // On a failed grab, every id taken by this call, including the failed one, is
            // released, so the call registers all of its shortcuts or none.
            if (auto grabbed = m_backend->grab(id, shortcut, text); !grabbed) {
                taken.push_back(id);
                release(taken);
                return std::unexpected(Refusal{grabbed.error()});
            }
            taken.push_back(id);
        }
        return json(nullptr);
    }

    // The shortcuts of a page that has since reloaded or gone: their events reach no one, and the
    // page's new document registers its own.
    void release_closed() {
        std::vector<ShortcutId> closed;
        {
            std::lock_guard lock(m_state_mutex);
            for (const auto& [id, registration] : m_registrations)
                if (!registration.channel->is_open()) closed.push_back(id);
        }
        // Registrations exist only after a backend was made; the check guards the call into it.
        if (m_backend) release(closed);
    }

    void release(const std::vector<ShortcutId>& ids) {
        for (const ShortcutId id : ids) {
            // The backend is called without m_state_mutex; the lock is taken only to erase the
            // entry.
            m_backend->release(id);
            std::lock_guard lock(m_state_mutex);
            m_registrations.erase(id);
        }
    }

    std::expected<json, Refusal> unregister_shortcuts(const json& args) {
        auto texts = texts_of(args, "unregister");
        if (!texts) return std::unexpected(texts.error());
        auto parsed = parse_all(*texts);
        if (!parsed) return std::unexpected(parsed.error());
        for (const auto& [text, shortcut] : *parsed) {
            // Shortcuts that are not registered are skipped without error.
            if (auto id = find(shortcut)) release({*id});
        }
        return json(nullptr);
    }

    std::expected<json, Refusal> is_registered(const json& args) {
        auto one = args.find("shortcut");
        // Only the single "shortcut" key is read here, not a list.
        if (one == args.end() || !one->is_string())
            return std::unexpected(bad_arguments("is_registered", "the key shortcut must be text"));
        auto shortcut = platform::parse_shortcut(one->get<std::string>());
        if (!shortcut) return std::unexpected(Refusal{shortcut.error()});
        return json(find(*shortcut).has_value());
    }

    std::expected<json, Refusal> unregister_all() {
        std::vector<ShortcutId> ids;
        {
            std::lock_guard lock(m_state_mutex);
            for (const auto& [id, registration] : m_registrations) ids.push_back(id);
        }
        if (m_backend) release(ids);
        return json(nullptr);
    }

    // On the backend's thread. A press while the program sends keys of its own is dropped, and so
    // is the release of any press that was not passed on.
    void on_event(ShortcutId id, ShortcutState state) {
        std::shared_ptr<Channel> channel;
        json message;
        {
            std::lock_guard lock(m_state_mutex);
            auto found = m_registrations.find(id);
            // Events for an id already released are ignored.
            if (found == m_registrations.end()) return;
            Registration& registration = found->second;
            if (state == ShortcutState::Pressed) {
                // A repeated press while the key is held sends nothing.
                if (registration.pressed_sent || platform::synthetic_keys_in_flight()) return;
                registration.pressed_sent = true;
            } else {
                if (!registration.pressed_sent) return;
                registration.pressed_sent = false;
            }
            channel = registration.channel;
            message = {{"shortcut", registration.text},
                       {"id", id},
                       {"state", state == ShortcutState::Pressed ? "Pressed" : "Released"}};
        }
        // Sent after unlocking, e.g. {"shortcut":"Ctrl+K","id":3,"state":"Pressed"}.
        channel->send(message.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    GlobalShortcutsFactory m_factory;
    std::mutex m_call_mutex;  // one command at a time; the backend is used under it only
    std::unique_ptr<platform::GlobalShortcuts> m_backend;
    ShortcutId m_next_id = 1;
    // Never held while the backend is called: its thread takes this lock for each event.
    std::mutex m_state_mutex;
    std::map<ShortcutId, Registration> m_registrations;
};

}  // namespace

std::unique_ptr<Plugin> make_global_shortcut_plugin(GlobalShortcutsFactory factory) {
    return std::make_unique<GlobalShortcutPlugin>(std::move(factory));
}

// Same as make_global_shortcut_plugin, with the platform's create_global_shortcuts as the factory.
std::unique_ptr<Plugin> global_shortcut_plugin() {
    return make_global_shortcut_plugin([](platform::ShortcutEventHandler handler) {
        return platform::create_global_shortcuts(std::move(handler));
    });
}

}  // namespace tq::host
