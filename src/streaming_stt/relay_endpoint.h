#pragma once
// Where the streaming engine connects: the relay's wss URL and, for tests, a certificate to trust.

#include <optional>
#include <string>

#include "common/build_settings.h"

namespace tq::streaming_stt {

struct RelayEndpoint {
    std::string url;                          // "wss://host[:port]/transcribe/stream"
    std::optional<std::string> extra_ca_pem;  // tests only: trusted beside the system's authorities
};

// The relay on the vendor API host of the build ("https://host[:port]" becomes "wss://host[:port]").
[[nodiscard]] inline RelayEndpoint default_relay_endpoint() {
    constexpr std::string_view kHttps = "https://";
    std::string_view host = vendor_api_base();
    if (host.starts_with(kHttps)) host.remove_prefix(kHttps.size());
    return {"wss://" + std::string(host) + "/transcribe/stream", std::nullopt};
}

}  // namespace tq::streaming_stt
