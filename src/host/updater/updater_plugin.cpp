/*
 * Exposes the updater as a host plugin answering the check, download, install and
 * download_and_install commands. handle validates arguments on the calling thread and spawns the
 * work. check stores the Update it finds under a fresh resource id in the shared PluginState. The
 * other commands find that entry by id, lock the entry's own mutex, and keep or consume the
 * downloaded package held in it. Spawned tasks share the state through a shared_ptr, which keeps
 * it alive, and a successful check that finds an update drops every earlier entry.
 */
#include "host/updater/updater_plugin.h"

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/build_settings.h"
#include "host/app_handle.h"
#include "host/context.h"
#include "host/plugins.h"
#include "host/updater/update_manifest.h"
#include "host/updater/updater.h"

namespace tq::updater {
namespace {

using nlohmann::json;

constexpr const char* kPluginName = "updater";

// One update found by a check, and the package once downloaded (until an install of it has run).
// The mutex keeps a download and an install of the same update apart; a download holds it at most
// until its transfer stalls.
struct UpdateEntry {
    std::mutex mutex;
    Update update;
    std::optional<std::vector<std::uint8_t>> package;
};

// Shared by the plugin and every spawned task; its mutex guards updates and next_rid, while each
// entry has its own mutex.
struct PluginState {
    explicit PluginState(UpdaterPluginOptions given) : options(std::move(given)) {}
    UpdaterPluginOptions options;
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<UpdateEntry>> updates;
    // Starts at 1, so 0 never names an entry.
    std::uint64_t next_rid = 1;
};

bool whole_number(const json& value) {
    // Non-negative integers of either JSON integer kind pass; floating-point numbers and negatives
    // fail.
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Invalid UTF-8 inside a string is replaced rather than thrown on, so manifest text cannot make
// the reply fail to serialize.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The settings as the packaged configuration gives them.
std::expected<UpdaterSettings, std::string> read_settings(const host::AppHandle& app,
                                                          const UpdaterPluginOptions& options) {
    const host::Context& context = app.context();
    const auto config = context.plugins.find(kPluginName);
    // The plugin's configuration is the object stored under "updater" in the context's plugins
    // map.
    if (config == context.plugins.end() || !config->is_object()) {
        return std::unexpected(std::string("the updater is not configured"));
    }
    UpdaterSettings settings;
    const auto endpoints = config->find("endpoints");
    if (endpoints == config->end() || !endpoints->is_array()) {
        return std::unexpected(std::string("the updater's \"endpoints\" are not configured"));
    }
    // Every endpoint must be text; an empty array passes here and is refused later by
    // check_for_update.
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) return std::unexpected(std::string("an update endpoint is not text"));
        settings.endpoints.push_back(endpoint.get<std::string>());
    }
    const auto pubkey = config->find("pubkey");
    // A missing or non-text pubkey leaves the key empty, which has_update_key treats as no key.
    if (pubkey != config->end() && pubkey->is_string()) settings.public_key = pubkey->get<std::string>();
    settings.current_version = context.package.version;
    settings.target = std::string(this_target());
    settings.arch = std::string(this_arch());
    settings.check_client = options.check_client;
    settings.download_client = options.download_client;
    settings.package_limit = options.package_limit;
    return settings;
}

// Reads the call's argument object; the first problem becomes the rejection text.
class Args {
public:
    explicit Args(const host::Invoke& invoke) : m_invoke(invoke) {
        // Raw bytes leave m_args null and fail the call. A JSON null is accepted; find then
        // answers nothing for every key without recording a failure.
        m_args = std::get_if<json>(&invoke.payload);
        if (m_args == nullptr)
            fail("the call carried raw bytes instead of a JSON object");
        else if (!m_args->is_object() && !m_args->is_null())
            fail("the arguments are not a JSON object");
    }

    // Answers 0 both when the key is absent and when it is malformed; only rejected() tells a
    // failure apart.
    std::uint64_t rid() {
        const json* value = find("rid");
        if (value == nullptr) return 0;
        if (!whole_number(*value)) {
            fail("the key rid must be a resource id (a whole number)");
            return 0;
        }
        return value->get<std::uint64_t>();
    }

    std::shared_ptr<host::Channel> channel(const char* key) {
        const json* value = find(key);
        if (value == nullptr) return nullptr;
        // A channel reference is an object with exactly one member, "__tqChannel", that holds the
        // id.
        const auto id = value->is_object() && value->size() == 1 ? value->find("__tqChannel") : value->end();
        std::shared_ptr<host::Channel> channel;
        // The id must fit 32 bits and the invocation must offer a channel lookup. A reference that
        // fails either test, or a lookup that finds nothing, fails the call.
        if (id != value->end() && whole_number(*id) && id->get<std::uint64_t>() <= UINT32_MAX &&
            m_invoke.channel) {
            channel = m_invoke.channel(static_cast<std::uint32_t>(id->get<std::uint64_t>()));
        }
        if (channel == nullptr)
            fail(std::string("the key ") + key + " must be a channel of the calling page");
        return channel;
    }

    // True (after rejecting the call) when a key was missing or wrong.
    bool rejected() const {
        if (m_error.empty()) return false;
        // The text names the plugin and command so the page can tell which call failed.
        m_invoke.resolver->reject("invalid arguments for command plugin:updater|" + m_invoke.command + ": " +
                                  m_error);
        return true;
    }

private:
    const json* find(const char* key) {
        if (m_args == nullptr || !m_args->is_object()) return nullptr;
        const auto found = m_args->find(key);
        if (found == m_args->end() || found->is_null()) {
            fail(std::string("the key ") + key + " is missing");
            return nullptr;
        }
        return &*found;
    }
    // Only the first failure is kept, so the rejection names the earliest problem.
    void fail(std::string why) {
        if (m_error.empty()) m_error = std::move(why);
    }

    const host::Invoke& m_invoke;
    const json* m_args = nullptr;
    std::string m_error;
};

// Each handler holds its own copy of the channel pointer, which keeps the channel alive as long as
// the events are. Each message is a JSON object with an "event" name, plus a "data" object for
// Started and Progress.
DownloadEvents channel_events(const std::shared_ptr<host::Channel>& channel) {
    DownloadEvents events;
    events.started = [channel](std::optional<std::uint64_t> length) {
        json data = {{"contentLength", length ? json(*length) : json(nullptr)}};
        channel->send(dump(json{{"event", "Started"}, {"data", std::move(data)}}));
    };
    events.progress = [channel](std::uint64_t chunk) {
        channel->send(dump(json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}));
    };
    events.finished = [channel] { channel->send(dump(json{{"event", "Finished"}})); };
    return events;
}

class UpdaterPlugin final : public host::Plugin {
public:
    explicit UpdaterPlugin(UpdaterPluginOptions options)
        : m_state(std::make_shared<PluginState>(std::move(options))) {}

    [[nodiscard]] std::string name() const override { return kPluginName; }

    // Returns false for commands it does not know, leaving them unhandled. For its own commands it
    // returns true, having either rejected the call or spawned the work.
    bool handle(host::Invoke& invoke) override {
        const std::string& command = invoke.command;
        if (command != "check" && command != "download" && command != "install" &&
            command != "download_and_install") {
            return false;
        }
        Args args(invoke);
        std::uint64_t rid = 0;
        std::shared_ptr<host::Channel> channel;
        // Arguments are read before spawning, so bad input is rejected at once on the calling
        // thread.
        if (command != "check") rid = args.rid();
        if (command == "download" || command == "download_and_install") channel = args.channel("onEvent");
        if (args.rejected()) return true;

        host::AppHandle* app = invoke.app;
        if (app == nullptr) {
            invoke.resolver->reject("plugin:updater|" + command + " needs the running host");
            return true;
        }
        // The task captures the shared state, which outlives this plugin object if needed. Any
        // exception becomes a rejection instead of escaping the worker.
        app->spawn([state = m_state, app, command, rid, channel, resolver = invoke.resolver] {
            try {
                run(*state, *app, command, rid, channel, *resolver);
            } catch (const std::exception& e) {
                resolver->reject("plugin:updater|" + command + " failed: " + e.what());
            }
        });
        return true;
    }

private:
    static void run(PluginState& state, const host::AppHandle& app, const std::string& command,
                    std::uint64_t rid, const std::shared_ptr<host::Channel>& channel,
                    host::Resolver& resolver) {
        // Settings are read afresh from the packaged configuration on every call.
        auto settings = read_settings(app, state.options);
        if (!settings) return resolver.reject(settings.error());
        if (command == "check") return check(state, *settings, resolver);

        // Without a key nothing can be verified: say so before anything else.
        if (!has_update_key(settings->public_key)) {
            return resolver.reject(kNoUpdateKey);
        }
        std::shared_ptr<UpdateEntry> entry;
        {
            std::lock_guard lock(state.mutex);
            // The map lock is held only for the lookup. The shared_ptr keeps the entry alive even
            // if a later check empties the map.
            if (auto found = state.updates.find(rid); found != state.updates.end()) entry = found->second;
        }
        if (!entry) return resolver.reject("there is no update with resource id " + std::to_string(rid));

        // Held through the whole download and install, so two calls on the same update run one
        // after the other.
        std::lock_guard lock(entry->mutex);
        if (command == "download" || command == "download_and_install") {
            entry->package.reset();  // a package kept earlier is replaced, never held twice
            auto package = download_update(*settings, entry->update, channel_events(channel));
            if (!package) return resolver.reject(package.error());
            entry->package = std::move(*package);
            // download_and_install falls through to the install steps with the package just
            // stored.
            if (command == "download") return resolver.resolve("null");
        }
        if (!entry->package) return resolver.reject("the update has not been downloaded yet");
        // Whatever the install answers, the package has served: installed, it is on disk; refused,
        // the page starts again from a check. Up to the package limit is not kept for nothing.
        const std::vector<std::uint8_t> package = std::move(*entry->package);
        // The moved-from vector is still inside the optional, so the optional is reset to mark the
        // package as consumed.
        entry->package.reset();
        // The install description comes from the options' factory, which may itself fail.
        auto install = state.options.install();
        if (!install) return resolver.reject(install.error());
        auto installed = install_update(*settings, entry->update, package, *install);
        if (!installed) return resolver.reject(installed.error());
        resolver.resolve("null");
    }

    static void check(PluginState& state, const UpdaterSettings& settings, host::Resolver& resolver) {
        auto found = check_for_update(settings);
        if (!found) return resolver.reject(found.error());
        if (!*found) return resolver.resolve("null");
        Update& update = **found;
        auto entry = std::make_shared<UpdateEntry>();
        // rid is a placeholder until the real id is assigned under the lock. The answer is built
        // before update is moved into the entry.
        json answer = {{"rid", 0},
                       {"currentVersion", update.current_version},
                       {"version", update.version},
                       {"date", update.date ? json(*update.date) : json(nullptr)},
                       {"body", update.body ? json(*update.body) : json(nullptr)},
                       {"rawJson", update.raw_json}};
        entry->update = std::move(update);
        std::map<std::uint64_t, std::shared_ptr<UpdateEntry>> replaced;
        {
            std::lock_guard lock(state.mutex);
            // The page keeps only the update of its last check that found one: earlier entries, and
            // any package they kept, go (a download still running keeps its own until it ends).
            replaced.swap(state.updates);
            answer["rid"] = state.next_rid;
            state.updates.emplace(state.next_rid++, std::move(entry));
        }
        replaced.clear();  // outside the lock: a kept package may be large
        resolver.resolve(dump(answer));
    }

    std::shared_ptr<PluginState> m_state;
};

}  // namespace

// Each plugin made here gets its own PluginState, so updates found by one are unknown to another.
std::unique_ptr<host::Plugin> make_updater_plugin(UpdaterPluginOptions options) {
    return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace tq::updater

namespace tq::host {

std::unique_ptr<Plugin> updater_plugin() {
    // Test builds trust the loopback update host's certificate as well; shipped builds have none.
    updater::UpdaterPluginOptions options;
    // Both clients get the same extra certificate text, so the check and the download accept the
    // same hosts.
    options.check_client.extra_ca_pem = test_ca_pem();
    options.download_client.extra_ca_pem = test_ca_pem();
    return updater::make_updater_plugin(std::move(options));
}

}  // namespace tq::host
