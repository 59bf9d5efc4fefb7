#pragma once
// The host's own plug-ins: "app" (identity and version queries) and "event" (page listeners and
// emits). Qt-free; their commands run on the command thread.

#include <memory>
#include <string>

#include "host/context.h"
#include "host/invoke.h"
#include "host/plugin.h"
#include "host/qt/event_hub.h"
#include "host/qt/page_endpoint.h"

namespace tq::host {

inline constexpr const char* kAppPluginName = "app";
inline constexpr const char* kEventPluginName = "event";

// host_version: the text "plugin:app|host_version" answers.
[[nodiscard]] std::unique_ptr<Plugin> app_plugin(const Context& context, std::string host_version);

// listen {event, handler}, unlisten {event, eventId}, emit {event, payload}, emit_to {target, event,
// payload}. These need the calling page, which an Invoke does not carry, hence a function of its own.
// invoke.command holds the bare command name; false for an unknown one.
bool handle_event_command(Invoke& invoke, const std::shared_ptr<PageEndpoint>& page, EventHub& events);

}  // namespace tq::host
