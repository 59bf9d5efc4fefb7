/*
 * Routes each page call in two stages. route() checks the command against the context's
 * permissions on the caller's thread and rejects a refused call at once. It posts an accepted call
 * to one of two serial executors: the store executor for commands starting "plugin:store|", the
 * command executor for all others. On that executor, run() builds an Invoke whose channel lookup
 * only reaches ids that channel_ids_in finds in the call's JSON arguments. dispatch() then hands
 * it to the event commands, to a plug-in chosen by name, or to the program's handler.
 */
#include "host/qt/call_router.h"

#include <algorithm>
#include <exception>

#include "host/permissions.h"
#include "host/qt/core_plugins.h"
#include "host/qt/page_message.h"

namespace tq::host {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Only used to pick the executor; dispatch still parses these commands through the general plugin
// prefix.
constexpr std::string_view kStorePrefix = "plugin:store|";

}  // namespace

CallRouter::CallRouter(const Context& context, AppHandle& app, EventHub& events, std::vector<Plugin*> plugins,
                       CommandHandler handler, SerialExecutor& executor, SerialExecutor& store_executor)
    : m_context(context),
      m_app(app),
      m_events(events),
      m_plugins(std::move(plugins)),
      m_handler(std::move(handler)),
      m_executor(executor),
      m_store_executor(store_executor) {}

void CallRouter::route(PageCall call) {
    PermissionCheck check =
        check_command(m_context.permissions, call.command, call.page->window_label(), call.own_page);
    if (!check.allowed) {
        call.resolver->reject(check.refusal);
        return;
    }
    // Store commands keep their order among themselves and never queue behind a slow command on
    // the other executor.
    SerialExecutor& executor = call.command.starts_with(kStorePrefix) ? m_store_executor : m_executor;
    // The call is moved into the task, and `this` is captured, so the router must outlive every
    // task still queued on either executor.
    executor.post([this, call = std::move(call)]() mutable { run(call); });
}

void CallRouter::run(PageCall& call) {
    // Held apart so the catch blocks can still reject after the payload has been moved into the
    // Invoke.
    std::shared_ptr<Resolver> resolver = call.resolver;
    std::vector<std::uint32_t> channel_ids;
    // A raw-byte payload names no channels, so every channel lookup for that call answers null.
    if (const auto* args = std::get_if<nlohmann::json>(&call.payload)) channel_ids = channel_ids_in(*args);

    Invoke invoke;
    invoke.command = call.command;
    invoke.payload = std::move(call.payload);
    invoke.window_label = call.page->window_label();
    invoke.resolver = resolver;
    invoke.app = &m_app;
    // Answers nullptr for any id not named in this call's own arguments, so a command reaches only
    // channels the page passed with it; the captured shared pointer keeps the page alive as long
    // as the lambda lives.
    invoke.channel = [page = call.page,
                      ids = std::move(channel_ids)](std::uint32_t id) -> std::shared_ptr<Channel> {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) return nullptr;
        return page->channel(id);
    };
    try {
        // False means no handler took the command; an exception from any handler becomes a
        // rejection naming the command.
        if (!dispatch(invoke, call.page)) resolver->reject(command_not_found_text(call.command));
    } catch (const std::exception& e) {
        resolver->reject("command " + call.command + " failed: " + e.what());
    } catch (...) {
        resolver->reject("command " + call.command + " failed with an unknown error");
    }
}

bool CallRouter::dispatch(Invoke& invoke, const std::shared_ptr<PageEndpoint>& page) {
    std::string_view command = invoke.command;
    // Anything without the plugin prefix goes to the program's handler; with no handler set, the
    // command counts as not found.
    if (!command.starts_with(kPluginPrefix)) return m_handler && m_handler(invoke);

    std::string_view rest = command.substr(kPluginPrefix.size());
    std::size_t bar = rest.find('|');
    // "plugin:foo" with no '|' names no command and is reported as not found.
    if (bar == std::string_view::npos) return false;
    // Example: "plugin:global-shortcut|register" gives name "global-shortcut" and bare "register".
    std::string name(rest.substr(0, bar));
    std::string bare(rest.substr(bar + 1));
    // Event commands need the calling page, which the Plugin interface does not pass, so they are
    // handled before the plug-in list.
    if (name == kEventPluginName) {
        invoke.command = bare;
        return handle_event_command(invoke, page, m_events);
    }
    // The first plug-in whose name matches takes the call.
    auto plugin =
        std::find_if(m_plugins.begin(), m_plugins.end(), [&](Plugin* p) { return p->name() == name; });
    if (plugin == m_plugins.end()) return false;
    // The plug-in sees only the bare command name.
    invoke.command = bare;
    return (*plugin)->handle(invoke);
}

}  // namespace tq::host
