#pragma once
// One document of a page as the host's core sees it: the window it lives in, its event deliveries
// and the channels it created. The Qt page bridge implements it; tests use fakes.

#include <cstdint>
#include <memory>
#include <string>

#include "host/invoke.h"

namespace tq::host {

class PageEndpoint {
public:
    virtual ~PageEndpoint() = default;
    // Unique for each document loaded in each page, never reused.
    [[nodiscard]] virtual std::uint64_t id() const = 0;
    [[nodiscard]] virtual std::string window_label() const = 0;
    // Queues one event delivery to the page's listener callback; any thread, never blocks. A page
    // that is gone drops it.
    virtual void deliver_event(std::uint64_t handler_id, std::string event_json) = 0;
    // A sender for the page's channel with this id.
    [[nodiscard]] virtual std::shared_ptr<Channel> channel(std::uint32_t channel_id) = 0;
};

}  // namespace tq::host
