/*
 * Keeps page listeners and native listeners behind one mutex. listen adds page listeners with ids
 * counted up from 1, and unlisten and forget_page remove them. emit copies the matching listeners
 * under the lock, releases it, and only then calls native handlers and delivers JSON messages to
 * pages. A handler can therefore call back into the hub without blocking on the non-recursive
 * mutex.
 */
#include "host/qt/event_hub.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

namespace tq::host {

std::uint32_t EventHub::listen(std::shared_ptr<PageEndpoint> page, std::string event,
                               std::uint64_t handler_id) {
    std::lock_guard lock(m_mutex);
    // Ids count up across all pages and events, not per event.
    std::uint32_t id = m_next_event_id++;
    m_pages.push_back({id, std::move(event), handler_id, std::move(page)});
    return id;
}

void EventHub::unlisten(std::uint64_t page_id, std::string_view event, std::uint32_t event_id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_pages, [&](const PageListener& l) {
        // All three must match, so a page cannot remove another page's listener by giving its id.
        return l.event_id == event_id && l.event == event && l.page->id() == page_id;
    });
}

void EventHub::forget_page(std::uint64_t page_id) {
    // Declared before the lock, this vector is destroyed after the lock is released, so the last
    // references to the removed pages die outside the critical section.
    std::vector<PageListener> dropped;  // released outside the lock
    std::lock_guard lock(m_mutex);
    // stable_partition keeps the remaining listeners in their registration order.
    auto gone = std::stable_partition(m_pages.begin(), m_pages.end(),
                                      [&](const PageListener& l) { return l.page->id() != page_id; });
    std::move(gone, m_pages.end(), std::back_inserter(dropped));
    m_pages.erase(gone, m_pages.end());
}

void EventHub::listen_any(std::string event, NativeHandler handler) {
    std::lock_guard lock(m_mutex);
    // Shared pointers let emit copy handlers cheaply and run them after unlocking.
    m_natives.push_back({std::move(event), std::make_shared<NativeHandler>(std::move(handler))});
}

void EventHub::emit(std::string_view event, const std::string& payload_json, const std::string* target) {
    // Snapshots taken under the lock; listeners added or removed during delivery do not affect
    // this emit.
    std::vector<std::shared_ptr<NativeHandler>> natives;
    std::vector<PageListener> pages;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& n : m_natives) {
            if (n.event == event) natives.push_back(n.handler);
        }
        for (const auto& p : m_pages) {
            // A target restricts delivery to pages whose window label equals it.
            if (p.event == event && (target == nullptr || p.page->window_label() == *target)) {
                pages.push_back(p);
            }
        }
    }
    // An exception from one handler is logged and does not stop the handlers after it.
    for (const auto& handler : natives) {
        try {
            (*handler)(payload_json);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "listener of event %.*s failed: %s\n", static_cast<int>(event.size()),
                         event.data(), e.what());
        } catch (...) {
            std::fprintf(stderr, "listener of event %.*s failed\n", static_cast<int>(event.size()),
                         event.data());
        }
    }
    // With no page listeners, the payload is never parsed.
    if (pages.empty()) return;
    // With exceptions disabled, bad JSON yields a discarded value instead of throwing.
    nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) {
        std::fprintf(stderr, "event %.*s: the payload is not JSON; the pages get null\n",
                     static_cast<int>(event.size()), event.data());
        payload = nullptr;
    }
    for (const auto& listener : pages) {
        // Example message: {"event":"ready","id":3,"payload":{...}}, where id is that listener's
        // event id.
        nlohmann::json message = {{"event", event}, {"id", listener.event_id}, {"payload", payload}};
        listener.page->deliver_event(listener.handler_id,
                                     message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

bool is_valid_event_name(std::string_view event) {
    return !event.empty() && std::all_of(event.begin(), event.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

}  // namespace tq::host
