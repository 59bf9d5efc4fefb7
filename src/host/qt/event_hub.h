#pragma once
// Listeners of application events: page listeners (registered through "plugin:event|listen") and
// native listeners (listen_any). Thread-safe; emit() may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/qt/page_endpoint.h"

namespace tq::host {

class EventHub {
public:
    using NativeHandler = std::function<void(const std::string& payload_json)>;

    // Registers the page's callback for the event; answers the listener's event id (from 1 on).
    std::uint32_t listen(std::shared_ptr<PageEndpoint> page, std::string event, std::uint64_t handler_id);
    // Removes the page's own listener; unknown ids are ignored.
    void unlisten(std::uint64_t page_id, std::string_view event, std::uint32_t event_id);
    // Drops every listener of a document that is gone.
    void forget_page(std::uint64_t page_id);
    void listen_any(std::string event, NativeHandler handler);

    // Runs the native listeners of the event on the calling thread, then queues the event to the
    // page listeners: all of them, or with a target only those in windows with that label. A payload
    // that is not JSON reaches the pages as null.
    void emit(std::string_view event, const std::string& payload_json, const std::string* target = nullptr);

private:
    struct PageListener {
        std::uint32_t event_id;
        std::string event;
        std::uint64_t handler_id;
        std::shared_ptr<PageEndpoint> page;
    };
    struct NativeListener {
        std::string event;
        std::shared_ptr<NativeHandler> handler;
    };

    mutable std::mutex m_mutex;
    std::uint32_t m_next_event_id = 1;
    std::vector<PageListener> m_pages;
    std::vector<NativeListener> m_natives;
};

// Event names hold only ASCII letters and digits, '-', '/', ':' and '_', and are not empty.
[[nodiscard]] bool is_valid_event_name(std::string_view event);

}  // namespace tq::host
