#pragma once
// Routes this process's HTTPS requests through a proxy the way users set one: "https_proxy" in the
// environment. "no_proxy"/"NO_PROXY" are cleared so that loopback addresses go through it too.
// Everything is put back as it was when the object goes.

#include <stdlib.h>

#include <array>
#include <optional>
#include <string>

namespace tq::testing {

class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy_url) {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (const char* value = ::getenv(kNames[i])) m_saved[i] = value;
        }
        ::setenv("https_proxy", proxy_url.c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
    }
    ~ProxyEnvironment() {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (m_saved[i])
                ::setenv(kNames[i], m_saved[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static constexpr std::array<const char*, 3> kNames = {"https_proxy", "no_proxy", "NO_PROXY"};
    std::array<std::optional<std::string>, 3> m_saved;
};

}  // namespace tq::testing
