/*
 * Tests the HTTP layer against loopback fakes. It covers the reason-phrase table and multipart
 * forms that refuse header-breaking content types. HttpClient posts forms over TLS trusting only
 * the given certificate, and it must refuse untrusted servers and bad tokens before anything is
 * sent. It also covers the total time limit and streamed downloads whose handlers throw. Each
 * client test checks both the error text and, through server.requests(), what actually reached the
 * server.
 */
#include "common/http_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "fakes/file_server.h"
#include "fakes/vendor_server.h"

namespace tq::http {
namespace {

// Only defined codes have phrases: 299 and 599 fall in known classes but are undefined, and 0 is
// no status at all.
TEST(ReasonPhrase, CanonicalPhrasesAndUnknownCodes) {
    const std::pair<long, std::string_view> cases[] = {
        {200, "OK"},
        {401, "Unauthorized"},
        {404, "Not Found"},
        {500, "Internal Server Error"},
        {599, "<unknown status code>"},
        {299, "<unknown status code>"},
        {0, "<unknown status code>"},
    };
    for (const auto& [status, phrase] : cases) {
        SCOPED_TRACE(status);
        EXPECT_EQ(reason_phrase(status), phrase);
    }
}

TEST(MultipartForm, RefusesAContentTypeThatIsNoHeaderValue) {
    MultipartForm form;
    // A CR LF inside the content type would start a new header line, so the part is refused and
    // the form keeps no part.
    const auto added = form.add_bytes("audio", {1, 2}, "a.bin", "application/octet-stream\r\nX-Evil: 1");
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), "invalid content type for form part \"audio\"");
    EXPECT_TRUE(form.parts().empty());
}

// A 10 second limit, with the fake server's own certificate as the extra authority to trust.
ClientOptions trusting(const fakes::VendorServer& server) {
    return ClientOptions{std::chrono::milliseconds{10'000}, server.ca_pem()};
}

TEST(HttpClient, SendsTheBearerHeaderAndTheFormOverTls) {
    fakes::VendorServer server({201, "created"});
    MultipartForm form;
    // The NUL, 0xff and CR LF bytes show binary content survives the multipart encoding unchanged.
    ASSERT_TRUE(form.add_bytes("file", {0x00, 0xff, 0x0d, 0x0a}, "x.bin", "application/octet-stream"));
    form.add_text("note", "hi");
    auto client = HttpClient::create(trusting(server));
    ASSERT_TRUE(client);
    const auto response = client->post_multipart(server.base_url() + "/transcribe", "tok.en", form);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "created");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/transcribe");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok.en");
    const auto parts = fakes::parse_multipart(requests[0].headers.at("content-type"), requests[0].body);
    ASSERT_EQ(parts.size(), 2u);
    // Built with an explicit length of 4, since a plain literal would end at the NUL.
    EXPECT_EQ(parts[0].value, std::string("\x00\xff\r\n", 4));
    EXPECT_EQ(parts[1].value, "hi");
}

TEST(HttpClient, RefusesAnUntrustedCertificate) {
    fakes::VendorServer server;
    // No extra certificate is given, so the handshake fails, and the empty request list shows
    // nothing was sent.
    auto client = HttpClient::create({std::chrono::milliseconds{10'000}, std::nullopt});
    ASSERT_TRUE(client);
    const auto response = client->post_multipart(server.base_url() + "/transcribe", "t", MultipartForm{});
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().starts_with("HTTP request failed: ")) << response.error();
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, RefusesATokenThatIsNoHeaderValueBeforeSending) {
    fakes::VendorServer server;
    auto client = HttpClient::create(trusting(server));
    ASSERT_TRUE(client);
    // Each token holds a byte a header value may not have: CR LF, NUL, DEL, or a bare LF.
    for (const std::string& token :
         std::vector<std::string>{"abc\r\nX-Injected: 1", std::string("a\0b", 3), "tab\x7f", "line\nfeed"}) {
        SCOPED_TRACE(testing::PrintToString(token));
        const auto response =
            client->post_multipart(server.base_url() + "/transcribe", token, MultipartForm{});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), "invalid bearer token: not a valid HTTP header value");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, StopsAtTheTotalTimeLimit) {
    fakes::VendorServer server({200, "", true});
    // With a 300 ms limit the request must end with libcurl's timeout text.
    auto client = HttpClient::create({std::chrono::milliseconds{300}, server.ca_pem()});
    ASSERT_TRUE(client);
    const auto response =
        client->post_multipart(server.base_url() + "/transcribe", "secret-token", MultipartForm{});
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().starts_with("HTTP request failed: Operation timed out")) << response.error();
    // The token must never appear in an error message.
    EXPECT_EQ(response.error().find("secret-token"), std::string::npos);
}

// A throwing handler must be caught and turned into a StreamFailure whose text depends on what was
// thrown. bad_alloc becomes "out of memory", a std::exception gives its what(), and anything else
// becomes "an unexpected error".
TEST(HttpClient, AStreamHandlerThatThrowsFailsTheRequestInsteadOfUnwindingThroughLibcurl) {
    fakes::FileServer server(fakes::FileAnswer::exact(200'000));
    auto client = HttpClient::create({std::chrono::milliseconds{10'000}, server.ca_pem()});
    ASSERT_TRUE(client);
    struct Case {
        const char* what;
        bool in_on_response;
        std::function<void()> raise;
        StreamFailure where;
        std::string text;
    };
    const Case cases[] = {
        {"out of memory for the body", false, [] { throw std::bad_alloc(); }, StreamFailure::Body,
         "HTTP request failed: out of memory"},
        {"a failure on the answer", true, [] { throw std::runtime_error("no room"); }, StreamFailure::Body,
         "HTTP request failed: no room"},
        {"something that is no exception", false, [] { throw 7; }, StreamFailure::Body,
         "HTTP request failed: an unexpected error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pieces = 0;
        StreamHandlers handlers;
        handlers.on_response = [&](long, std::optional<std::uint64_t>) {
            if (c.in_on_response) c.raise();
            return true;
        };
        handlers.on_data = [&](std::string_view) {
            // Throws on the second piece, so pieces ends at 2; when on_response throws instead,
            // on_data never runs and pieces stays 0.
            if (++pieces == 2) c.raise();
            return true;
        };
        const auto streamed = client->get_streamed(server.base_url() + "/file", handlers);
        ASSERT_FALSE(streamed);
        // Even a throw from on_response is reported as StreamFailure::Body.
        EXPECT_EQ(streamed.error().where, c.where);
        EXPECT_EQ(streamed.error().text, c.text);
        EXPECT_EQ(pieces, c.in_on_response ? 0 : 2);
    }
    // The client is ready for the next request.
    int bytes = 0;
    StreamHandlers counting;
    counting.on_data = [&](std::string_view piece) {
        bytes += static_cast<int>(piece.size());
        return true;
    };
    // The whole 200000-byte file must now arrive, which shows the earlier failures left the client
    // usable.
    ASSERT_TRUE(client->get_streamed(server.base_url() + "/file", counting));
    EXPECT_EQ(bytes, 200'000);
}

// Each invalid byte becomes U+FFFD, encoded EF BF BD. A cut sequence gives one replacement, while
// an overlong form gives one per byte (2) and an encoded surrogate one per byte (3).
TEST(BodyAsText, KeepsUtf8AndReplacesWhatIsNotUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD"},                      // a truncated sequence is one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& [body, text] : cases) {
        SCOPED_TRACE(testing::PrintToString(body));
        EXPECT_EQ(body_as_text({500, body}), text);
    }
}

TEST(ParseJsonBody, DecodesJsonAndNamesADecodingFailure) {
    EXPECT_EQ(parse_json_body({200, R"({"a":1})"}).value(), nlohmann::json({{"a", 1}}));
    const auto bad = parse_json_body({200, "<html>"});
    ASSERT_FALSE(bad);
    // A body that is not JSON fails with the decoder's message behind a fixed prefix.
    EXPECT_TRUE(bad.error().starts_with("error decoding response body: ")) << bad.error();
}

}  // namespace
}  // namespace tq::http
