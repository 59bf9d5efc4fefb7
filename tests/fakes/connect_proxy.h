#pragma once
// A loopback HTTP proxy that tunnels: it takes "CONNECT host:port" on 127.0.0.1, dials that address,
// answers "200 Connection established" and then relays the bytes both ways until either side ends.
// Any other method gets 405; an address it cannot reach gets 502. It records every tunnel it opened,
// so a test can tell its traffic really went through the proxy. Serves any number of connections
// at once on one thread; the destructor stops it and drops whatever tunnels are still open.

#include <memory>
#include <string>
#include <vector>

namespace tq::fakes {

class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    [[nodiscard]] std::string url() const;  // "http://127.0.0.1:<port>"
    // The "host:port" of each tunnel opened, in order.
    [[nodiscard]] std::vector<std::string> tunnels() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tq::fakes
