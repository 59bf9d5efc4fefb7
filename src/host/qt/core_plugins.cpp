/*
 * Implements the app plug-in and the event commands. The app plug-in answers fixed identity
 * queries from the context and its stored host version. The event commands read their JSON
 * arguments through EventArgs and then call the EventHub. EventArgs keeps only the first argument
 * problem, and each command reads all its keys before asking rejected() once, so a bad call gets a
 * single message and still counts as handled. Answers reach the resolver as JSON text.
 */
#include "host/qt/core_plugins.h"

#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace tq::host {
namespace {

using nlohmann::json;

class AppPlugin final : public Plugin {
public:
    AppPlugin(const Context& context, std::string host_version)
        : m_context(context), m_host_version(std::move(host_version)) {}

    [[nodiscard]] std::string name() const override { return kAppPluginName; }

    bool handle(Invoke& invoke) override {
        const std::string& command = invoke.command;
        std::optional<json> answer;
        // Each answer is JSON-encoded by dump(): "version" yields a quoted string,
        // "supports_multiple_windows" yields true.
        if (command == "version")
            answer = m_context.package.version;
        else if (command == "name")
            answer = m_context.package.name;
        else if (command == "identifier")
            answer = m_context.identifier;
        else if (command == "host_version")
            answer = m_host_version;
        else if (command == "supports_multiple_windows")
            answer = true;
        else if (command == "bundle_type" || command == "register_listener" || command == "remove_listener")
            answer = nullptr;
        // An unknown command returns false, so the router reports it as not found.
        if (!answer) return false;
        invoke.resolver->resolve(answer->dump());
        return true;
    }

private:
    const Context& m_context;
    std::string m_host_version;
};

// Reads the keys of an event command's argument object; the first problem becomes the error text.
class EventArgs {
public:
    // The full command name is rebuilt only for the error text.
    explicit EventArgs(const Invoke& invoke) : m_command("plugin:event|" + invoke.command) {
        const json* args = std::get_if<json>(&invoke.payload);
        // When the payload is bytes or not an object, m_args stays null, so later lookups return
        // nothing and add no second error.
        if (args == nullptr)
            fail("the call carried raw bytes instead of a JSON object");
        else if (!args->is_object())
            fail("the arguments are not a JSON object");
        else
            m_args = args;
    }

    std::string text(const char* key) {
        const json* value = find(key);
        // find has already recorded the missing key; the empty text is never used because the call
        // is rejected.
        if (value == nullptr) return {};
        if (!value->is_string()) {
            fail(std::string("the key ") + key + " must be text");
            return {};
        }
        return value->get<std::string>();
    }

    std::string event_name(const char* key) {
        std::string event = text(key);
        // Validation is skipped once an error exists, so a missing or non-text key reports its own
        // problem rather than the name rule.
        if (m_error.empty() && !is_valid_event_name(event)) {
            fail("the event name must be non-empty and hold only letters, digits, '-', '/', ':' and '_'");
        }
        return event;
    }

    std::uint64_t number(const char* key, std::uint64_t max) {
        const json* value = find(key);
        if (value == nullptr) return 0;
        // Negative and fractional numbers fail is_number_unsigned; for unlisten the cap is
        // 4294967295.
        if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max) {
            fail(std::string("the key ") + key + " must be a whole number from 0 to " + std::to_string(max));
            return 0;
        }
        return value->get<std::uint64_t>();
    }

    // The payload is optional: an absent key gives null and records no error, unlike find.
    json payload() {
        if (m_args == nullptr) return nullptr;
        auto found = m_args->find("payload");
        return found == m_args->end() ? json(nullptr) : *found;
    }

    // True (after rejecting the call) when a key was missing or wrong.
    bool rejected(Invoke& invoke) const {
        if (m_error.empty()) return false;
        invoke.resolver->reject("invalid arguments for command " + m_command + ": " + m_error);
        return true;
    }

private:
    const json* find(const char* key) {
        if (m_args == nullptr) return nullptr;
        auto found = m_args->find(key);
        // An explicit null counts as missing.
        if (found == m_args->end() || found->is_null()) {
            fail(std::string("the key ") + key + " is missing");
            return nullptr;
        }
        return &*found;
    }

    void fail(std::string why) {
        // The first failure wins: listen with neither key reports only that "event" is missing.
        if (m_error.empty()) m_error = std::move(why);
    }

    std::string m_command;
    const json* m_args = nullptr;
    std::string m_error;
};

// The replace handler substitutes invalid UTF-8 in strings instead of throwing.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::unique_ptr<Plugin> app_plugin(const Context& context, std::string host_version) {
    return std::make_unique<AppPlugin>(context, std::move(host_version));
}

bool handle_event_command(Invoke& invoke, const std::shared_ptr<PageEndpoint>& page, EventHub& events) {
    const std::string& command = invoke.command;
    EventArgs args(invoke);
    if (command == "listen") {
        std::string event = args.event_name("event");
        // The cap is 2^53 - 1, the largest integer a JavaScript number holds exactly.
        std::uint64_t handler = args.number("handler", (std::uint64_t{1} << 53) - 1);
        // A rejected call still returns true: the command was recognised and answered.
        if (args.rejected(invoke)) return true;
        // The page receives the new listener's event id as a JSON number.
        invoke.resolver->resolve(std::to_string(events.listen(page, std::move(event), handler)));
    } else if (command == "unlisten") {
        std::string event = args.event_name("event");
        auto event_id = args.number("eventId", std::numeric_limits<std::uint32_t>::max());
        if (args.rejected(invoke)) return true;
        // The cap above keeps the value within 32 bits, so the cast keeps it whole; the page's own
        // id limits removal to its listeners.
        events.unlisten(page->id(), event, static_cast<std::uint32_t>(event_id));
        invoke.resolver->resolve("null");
    } else if (command == "emit") {
        std::string event = args.event_name("event");
        json payload = args.payload();
        if (args.rejected(invoke)) return true;
        // With no target, every page listener of the event receives it.
        events.emit(event, dump(payload));
        invoke.resolver->resolve("null");
    } else if (command == "emit_to") {
        std::string target = args.text("target");
        std::string event = args.event_name("event");
        json payload = args.payload();
        if (args.rejected(invoke)) return true;
        // The target is compared with the listeners' window labels.
        events.emit(event, dump(payload), &target);
        invoke.resolver->resolve("null");
    } else {
        // An unknown bare command falls through to the router's not-found rejection.
        return false;
    }
    return true;
}

}  // namespace tq::host
