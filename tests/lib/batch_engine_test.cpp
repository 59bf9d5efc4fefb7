/*
 * Checks transcribe_batch against an in-process fake vendor server. It covers the multipart
 * request the call builds and which optional parts it adds. It also covers how the service's
 * status and body become text or an error, that failures keep the bearer token out of messages,
 * and that an environment proxy is used as a tunnel. Each test creates its own
 * fakes::VendorServer, aims the call at it through against(), then inspects the requests the
 * server recorded.
 */
#include "lib/batch_engine.h"

#include <gtest/gtest.h>

#include "common/build_settings.h"
#include "fakes/connect_proxy.h"
#include "fakes/vendor_server.h"
#include "support/proxy_environment.h"

namespace tq {
namespace {

using Vocabulary = std::optional<std::vector<std::string>>;

// Aims the upload at the fake: its base URL, a total time limit of 10 s unless a test passes a
// shorter one, and the server's CA certificate in PEM as the extra CA for verifying the fake's TLS
// certificate.
BatchUploadSettings against(const fakes::VendorServer& server,
                            std::chrono::milliseconds limit = std::chrono::milliseconds{10'000}) {
    return BatchUploadSettings{server.base_url(), limit, server.ca_pem()};
}

// Returns the parsed parts of the one recorded request; with zero or several requests it returns
// an empty list, so the callers' size and name assertions fail rather than read the wrong request.
std::vector<fakes::MultipartPart> sent_parts(const fakes::VendorServer& server) {
    const auto requests = server.requests();
    if (requests.size() != 1) return {};
    return fakes::parse_multipart(requests[0].headers.at("content-type"), requests[0].body);
}

TEST(TranscribeBatch, PostsTheRecordingWithTheBearerToken) {
    fakes::VendorServer server;
    // The bytes include CR, LF and 0xff, so the audio part must arrive byte-for-byte, not altered
    // as text.
    const std::vector<std::uint8_t> pcm{0x01, 0x00, 0xff, 0x7f, 0x0d, 0x0a};
    const auto text = transcribe_batch(pcm, 16000, 1, std::nullopt, "tok-123", std::nullopt, against(server));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "hello");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/transcribe");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-123");
    EXPECT_TRUE(requests[0].headers.at("content-type").starts_with("multipart/form-data; boundary="));
    const auto parts = sent_parts(server);
    // With no language and no vocabulary the body has exactly four parts: the audio file part and
    // three plain fields.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "audio");
    EXPECT_EQ(parts[0].file_name, "audio.pcm");
    EXPECT_EQ(parts[0].content_type, "application/octet-stream");
    EXPECT_EQ(parts[0].value, std::string(pcm.begin(), pcm.end()));
    // The plain fields follow the audio in this order and, unlike it, carry no file name and no
    // content type.
    const std::pair<std::string, std::string> text_parts[] = {
        {"audio_format", "pcm_s16le"}, {"sample_rate", "16000"}, {"channels", "1"}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(text_parts[i].first);
        EXPECT_EQ(parts[i + 1].name, text_parts[i].first);
        EXPECT_EQ(parts[i + 1].value, text_parts[i].second);
        EXPECT_EQ(parts[i + 1].file_name, "");
        EXPECT_EQ(parts[i + 1].content_type, "");
    }
}

// A missing, empty or exactly "auto" language sends no language part; any other value, such as
// "Auto", " my" or "MY", is sent verbatim. Keyterms go out only with the language exactly "my" and
// a non-empty vocabulary, as a compact JSON array: {"my", {alpha, beta}} sends language "my" and
// keyterms ["alpha","beta"].
TEST(TranscribeBatch, SendsLanguageAndKeytermsOnlyAsTheRulesSay) {
    struct Case {
        std::optional<std::string> language;
        Vocabulary vocabulary;
        std::optional<std::string> sent_language;  // absent: no "language" part
        std::optional<std::string> sent_keyterms;  // absent: no "keyterms" part
    };
    const Vocabulary two = std::vector<std::string>{"alpha", "beta"};
    const Case cases[] = {
        {std::nullopt, two, std::nullopt, std::nullopt},
        {"", two, std::nullopt, std::nullopt},
        {"auto", two, std::nullopt, std::nullopt},
        {"Auto", std::nullopt, "Auto", std::nullopt},
        {"en", two, "en", std::nullopt},
        {"my", two, "my", R"(["alpha","beta"])"},
        {"my", std::vector<std::string>{}, "my", std::nullopt},
        {"my", std::nullopt, "my", std::nullopt},
        {" my", two, " my", std::nullopt},
        {"MY", two, "MY", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.language));
        fakes::VendorServer server;
        ASSERT_TRUE(transcribe_batch({0, 0}, 16000, 1, c.language, "t", c.vocabulary, against(server)));
        const auto parts = sent_parts(server);
        std::vector<std::string> names;
        for (const auto& part : parts) names.push_back(part.name);
        // Optional parts follow the four fixed ones, language first, so language sits at index 4
        // and keyterms at index 5.
        std::vector<std::string> expected{"audio", "audio_format", "sample_rate", "channels"};
        if (c.sent_language) expected.push_back("language");
        if (c.sent_keyterms) expected.push_back("keyterms");
        ASSERT_EQ(names, expected);
        if (c.sent_language) {
            EXPECT_EQ(parts[4].value, *c.sent_language);
        }
        if (c.sent_keyterms) {
            EXPECT_EQ(parts[5].value, *c.sent_keyterms);
        }
    }
}

// A vocabulary entry that is not valid UTF-8 fails the whole call before anything is sent.
TEST(TranscribeBatch, FailsOnAVocabularyThatCannotBeEncoded) {
    fakes::VendorServer server;
    const auto text = transcribe_batch({0, 0}, 16000, 1, "my", "t", std::vector<std::string>{"ok", "bad\xff"},
                                       against(server));
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().starts_with("Failed to encode keyterms: ")) << text.error();
    EXPECT_TRUE(server.requests().empty());
}

// Any 2xx status is success, 299 included, and an empty text is a valid answer. A null, missing or
// non-object text gives "returned no text" with the body re-serialized compactly, so {"text":
// null} reads back as {"text":null}. Other statuses give the code, its reason phrase or "<unknown
// status code>", and the body with invalid UTF-8 replaced by U+FFFD.
TEST(TranscribeBatch, ReadsTheServiceAnswer) {
    struct Case {
        unsigned status;
        std::string body;
        std::expected<std::string, std::string> result;
    };
    const Case cases[] = {
        {200, R"({"text":"Hallo Welt","words":3})", "Hallo Welt"},
        {299, R"({"text":""})", ""},
        {200, R"({"text": null})", std::unexpected(R"(Transcription API returned no text: {"text":null})")},
        {200, R"({"other": 1})", std::unexpected(R"(Transcription API returned no text: {"other":1})")},
        {200, R"(["text"])", std::unexpected(R"(Transcription API returned no text: ["text"])")},
        {401, "invalid token", std::unexpected("Transcription API error 401 Unauthorized: invalid token")},
        {500, "", std::unexpected("Transcription API error 500 Internal Server Error: ")},
        {599, "busy", std::unexpected("Transcription API error 599 <unknown status code>: busy")},
        {502, "bad\xFF", std::unexpected("Transcription API error 502 Bad Gateway: bad\xEF\xBF\xBD")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        fakes::VendorServer server({c.status, c.body});
        EXPECT_EQ(transcribe_batch({0, 0}, 16000, 1, "en", "t", std::nullopt, against(server)), c.result);
    }
}

// A 2xx body that is not JSON fails with the decoder's own message behind a fixed prefix.
TEST(TranscribeBatch, ASuccessfulAnswerThatIsNotJsonFailsWithTheDecodingText) {
    fakes::VendorServer server({200, "<html>ok</html>"});
    const auto text = transcribe_batch({0, 0}, 16000, 1, "en", "t", std::nullopt, against(server));
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().starts_with("error decoding response body: ")) << text.error();
}

TEST(TranscribeBatch, TransportFailuresNeverShowTheToken) {
    const std::string token = "secret-token-4711";
    {
        SCOPED_TRACE("time limit");
        // The third field makes the fake withhold its answer, so the 300 ms limit expires and the
        // transport error is reported.
        fakes::VendorServer server({200, "", true});
        const auto text = transcribe_batch({0, 0}, 16000, 1, "en", token, std::nullopt,
                                           against(server, std::chrono::milliseconds{300}));
        ASSERT_FALSE(text);
        EXPECT_TRUE(text.error().starts_with("HTTP request failed: Operation timed out")) << text.error();
        EXPECT_EQ(text.error().find(token), std::string::npos);
    }
    {
        SCOPED_TRACE("token with a line break");
        fakes::VendorServer server;
        // CR LF in the token would add a header line; the call refuses it before connecting, with
        // a fixed message that does not echo the token.
        const auto text = transcribe_batch({0, 0}, 16000, 1, "en", token + "\r\nX-Injected: 1", std::nullopt,
                                           against(server));
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), "invalid bearer token: not a valid HTTP header value");
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST(TranscribeBatch, UploadsThroughAnHttpsProxy) {
    fakes::ConnectProxy proxy;
    // Points the process's proxy environment at the fake CONNECT proxy, so the upload has to reach
    // the server through a tunnel.
    const testing::ProxyEnvironment environment(proxy.url());
    fakes::VendorServer server({200, R"({"text":"through the proxy"})"});
    // 32,000 bytes is one second of 16 kHz mono 16-bit audio, a larger body than the other tests
    // send.
    const std::vector<std::uint8_t> pcm(32'000, 0x11);
    const auto text = transcribe_batch(pcm, 16000, 1, "en", "t", std::nullopt, against(server));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "through the proxy");
    ASSERT_EQ(proxy.tunnels().size(), 1u);
    EXPECT_EQ("https://" + proxy.tunnels()[0], server.base_url());
    const auto parts = sent_parts(server);
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].value, std::string(pcm.begin(), pcm.end()));
}

// The vendor host comes from vendor_api_base(), while the time limit and extra CA come from the
// test hooks when a build sets them.
TEST(TranscribeBatch, UsesTheBuildsVendorHostAndTheTwoMinuteLimitByDefault) {
    const BatchUploadSettings settings = default_batch_upload_settings();
    EXPECT_EQ(settings.api_base, vendor_api_base());
    // A test build may shorten the limit for its whole-program checks; a shipped build has none.
    EXPECT_EQ(settings.total_timeout, test_batch_timeout().value_or(std::chrono::seconds{120}));
    EXPECT_EQ(settings.extra_ca_pem, test_ca_pem());  // nothing in a shipped build
}

}  // namespace
}  // namespace tq
