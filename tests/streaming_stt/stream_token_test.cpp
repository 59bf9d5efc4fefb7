/*
 * Checks check_stream_token_at against local fake servers. Each check sends one GET to
 * /transcribe/stream-token with a bearer header and no body. Any 2xx status passes, and other
 * statuses become an error naming the status. Only the status is waited for. Through an HTTPS
 * proxy the service's status counts rather than the proxy's. A token that cannot be a header value
 * is refused before any request is sent.
 */
#include "streaming_stt/stream_token.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/build_settings.h"
#include "fakes/connect_proxy.h"
#include "fakes/file_server.h"
#include "fakes/vendor_server.h"
#include "support/proxy_environment.h"

namespace tq::streaming_stt {
namespace {

// Points the settings at the fake server and trusts its certificate authority in addition to the
// usual ones.
StreamTokenSettings settings_for(const fakes::VendorServer& server) {
    StreamTokenSettings settings = default_stream_token_settings();
    settings.api_base = server.base_url();
    settings.client.extra_ca_pem = server.ca_pem();
    return settings;
}

TEST(StreamToken, AnyTwoHundredPassesAndOtherStatusesAreNamed) {
    struct Case {
        unsigned status;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {200, std::nullopt},
        {204, std::nullopt},
        {401, "Stream token endpoint returned 401 Unauthorized"},
        {404, "Stream token endpoint returned 404 Not Found"},
        {500, "Stream token endpoint returned 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A 204 answer carries no body, so it gets an empty one.
        fakes::VendorServer server(fakes::CannedAnswer{c.status, c.status == 204 ? "" : "{}"});
        auto checked = check_stream_token_at("user-token", settings_for(server));
        if (c.error) {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), *c.error);
        } else {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/transcribe/stream-token");
        EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer user-token");
        EXPECT_TRUE(requests[0].body.empty());
    }
}

TEST(StreamToken, OnlyTheStatusIsAwaitedNotTheBody) {
    // The head says 200 and the body never comes: the check passes instead of waiting it out.
    fakes::FileAnswer held = fakes::FileAnswer::exact(1 << 20);
    held.hold_body = true;
    fakes::FileServer server(held);
    StreamTokenSettings settings = default_stream_token_settings();
    settings.api_base = server.base_url();
    settings.client.extra_ca_pem = server.ca_pem();
    // A 10 s total timeout bounds the test if the check were to wait for the held body.
    settings.client.total_timeout = std::chrono::seconds(10);
    auto checked = check_stream_token_at("user-token", settings);
    EXPECT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(server.request_targets(), std::vector<std::string>{"/transcribe/stream-token"});
}

TEST(StreamToken, TheAnswerBehindAnHttpsProxyIsTheServicesNotTheProxys) {
    // The proxy's own "200 Connection established" must not stand in for the service's answer.
    fakes::ConnectProxy proxy;
    // The proxy environment is in force for the whole test, so every check goes through a CONNECT
    // tunnel.
    const testing::ProxyEnvironment environment(proxy.url());
    const std::pair<unsigned, std::optional<std::string>> cases[] = {
        {204, std::nullopt},
        {401, "Stream token endpoint returned 401 Unauthorized"},
    };
    for (const auto& [status, error] : cases) {
        SCOPED_TRACE(status);
        fakes::VendorServer server(fakes::CannedAnswer{status, ""});
        // The count is taken before each case so that exactly one new tunnel per check can be
        // asserted.
        const auto tunnels_before = proxy.tunnels().size();
        auto checked = check_stream_token_at("user-token", settings_for(server));
        if (error) {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), *error);
        } else {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        }
        const auto tunnels = proxy.tunnels();
        ASSERT_EQ(tunnels.size(), tunnels_before + 1);
        EXPECT_EQ("https://" + tunnels.back(), server.base_url());
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(StreamToken, ATokenThatIsNoHeaderValueIsRefusedBeforeSending) {
    fakes::VendorServer server(fakes::CannedAnswer{200, "{}"});
    // A CR LF in the token would start a new header, so the token is refused.
    auto checked = check_stream_token_at("user-token\r\nX-Injected: 1", settings_for(server));
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "invalid bearer token: not a valid HTTP header value");
    // Refusal comes before connecting: the server saw no request.
    EXPECT_TRUE(server.requests().empty());
}

TEST(StreamToken, DefaultsToThirtySecondsAndTheBuildsHost) {
    const StreamTokenSettings settings = default_stream_token_settings();
    EXPECT_EQ(settings.client.total_timeout, std::chrono::seconds(30));
    EXPECT_EQ(settings.api_base, vendor_api_base());
    EXPECT_EQ(settings.client.extra_ca_pem, test_ca_pem());  // nothing in a shipped build
}

TEST(StreamToken, AFailedRequestGivesTheClientsText) {
    std::string base;
    {
        fakes::VendorServer gone;
        base = gone.base_url();
    }
    StreamTokenSettings settings = default_stream_token_settings();
    settings.api_base = base;
    auto checked = check_stream_token_at("user-token", settings);
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().starts_with("HTTP request failed: ")) << checked.error();
    // The error text must not contain the bearer token.
    EXPECT_EQ(checked.error().find("user-token"), std::string::npos);
}

}  // namespace
}  // namespace tq::streaming_stt
