#include "streaming_stt/relay_endpoint.h"

#include <string_view>

#include "common/build_settings.h"

namespace tq::streaming_stt {

RelayEndpoint default_relay_endpoint() {
    constexpr std::string_view kHttps = "https://";
    std::string_view host = vendor_api_base();
    if (host.starts_with(kHttps)) host.remove_prefix(kHttps.size());
    return {"wss://" + std::string(host) + "/transcribe/stream", test_ca_pem()};
}

}  // namespace tq::streaming_stt
