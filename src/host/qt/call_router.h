#pragma once
// The road of every page call: the permission check, then the command thread, where
// "plugin:<name>|<command>" goes to the plug-in with that name and everything else to the program's
// command handler. The key-value store's calls take a thread of their own instead, in the order they
// came: a settings write never waits behind a dictation command that runs for seconds, so it is on
// disk before a quit can come. Qt-free; route() may be called from any thread and returns at once.

#include <memory>
#include <string>
#include <vector>

#include "host/app_handle.h"
#include "host/context.h"
#include "host/invoke.h"
#include "host/plugin.h"
#include "host/qt/event_hub.h"
#include "host/qt/page_endpoint.h"
#include "host/qt/serial_executor.h"

namespace tq::host {

struct PageCall {
    std::string command;
    Payload payload;
    bool own_page = false;  // the calling document was served from the program's own assets
    std::shared_ptr<PageEndpoint> page;
    std::shared_ptr<Resolver> resolver;
};

class CallRouter {
public:
    // plugins: the core and registered plug-ins, by name; the references must outlive the router.
    CallRouter(const Context& context, AppHandle& app, EventHub& events, std::vector<Plugin*> plugins,
               CommandHandler handler, SerialExecutor& executor, SerialExecutor& store_executor);

    // A refused call is rejected with the check's refusal and goes no further.
    void route(PageCall call);

private:
    void run(PageCall& call);
    bool dispatch(Invoke& invoke, const std::shared_ptr<PageEndpoint>& page);

    const Context& m_context;
    AppHandle& m_app;
    EventHub& m_events;
    std::vector<Plugin*> m_plugins;
    CommandHandler m_handler;
    SerialExecutor& m_executor;
    SerialExecutor& m_store_executor;
};

}  // namespace tq::host
