#pragma once
// Where the streaming engine connects: the relay's wss URL and, for tests, a certificate to trust.

#include <optional>
#include <string>

namespace tq::streaming_stt {

struct RelayEndpoint {
    std::string url;                          // "wss://host[:port]/transcribe/stream"
    std::optional<std::string> extra_ca_pem;  // tests only: trusted beside the system's authorities
};

// The relay on the vendor API host of the build ("https://host[:port]" becomes "wss://host[:port]").
[[nodiscard]] RelayEndpoint default_relay_endpoint();

}  // namespace tq::streaming_stt
