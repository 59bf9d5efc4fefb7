// The program's engines against the vendor service stand-in that the whole-program dictation checks
// use: the batch upload, the stream-token check and the streaming relay, trusting the certificate the
// stand-in wrote when it started (read at the request, as a test build of the program does).

#include <gtest/gtest.h>

#include "common/build_settings.h"
#include "lib/batch_engine.h"
#include "lib/fake_app_handle.h"
#include "streaming_stt/stream_token.h"
#include "support/relay_session.h"
#include "support/vendor_service_process.h"

namespace tq {
namespace {

using testing::VendorServiceProcess;

class VendorServiceEngines : public ::testing::Test {
protected:
    VendorServiceProcess service;

    // pcm(sound) gives a 16 kHz mono recording with or without sound; the client trusts the
    // certificate file the service wrote, read again at each call.
    std::expected<std::string, std::string> upload(bool sound, const std::string& token) {
        return transcribe_batch(
            VendorServiceProcess::pcm(sound), 16000, 1, "en", token, std::nullopt,
            {service.api_base(), std::chrono::seconds(20), read_ca_file(service.cert_path())});
    }

    // One streaming session: the recording in chunks of 100 ms, then the stop signal.
    std::pair<std::expected<void, std::string>, std::optional<std::string>> stream(bool sound,
                                                                                   const std::string& token) {
        const std::string host = service.api_base().substr(std::string("https://").size());
        return testing::stream_through_relay(
            app, {"wss://" + host + "/transcribe/stream", read_ca_file(service.cert_path())},
            VendorServiceProcess::pcm(sound), token);
    }

    // Declared after service, so it is destroyed before the service process.
    testing::FakeAppHandle app;
};

TEST_F(VendorServiceEngines, TheBatchUploadIsTranscribedOnlyWhenItCarriesSound) {
    const auto token = VendorServiceProcess::access_token();
    EXPECT_EQ(upload(true, token), VendorServiceProcess::kTranscript);
    EXPECT_EQ(upload(false, token), "");
    // A token signed with another secret fails verification at the service, which answers 401.
    const auto refused = upload(true, VendorServiceProcess::access_token("another-secret"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Transcription API error 401 Unauthorized: ")) << refused.error();
}

TEST_F(VendorServiceEngines, TheStreamTokenCheckPassesOnlyForAValidToken) {
    streaming_stt::StreamTokenSettings settings{service.api_base(), {}};
    settings.client.extra_ca_pem = read_ca_file(service.cert_path());
    EXPECT_TRUE(streaming_stt::check_stream_token_at(VendorServiceProcess::access_token(), settings));
    const auto refused = streaming_stt::check_stream_token_at("not-a-token", settings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Stream token endpoint returned 401 Unauthorized");
}

TEST_F(VendorServiceEngines, TheRelayAnswersTheFinalTranscriptAfterTheCloseMessage) {
    const auto token = VendorServiceProcess::access_token();
    const auto [spoken, spoken_text] = stream(true, token);
    ASSERT_TRUE(spoken) << spoken.error();
    EXPECT_EQ(spoken_text, VendorServiceProcess::kTranscript);

    // The relay sends no final message when the transcript is empty, so a silent stream yields no
    // text but still succeeds.
    const auto [silent, silent_text] = stream(false, token);
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_EQ(silent_text, std::nullopt);

    // An invalid token is refused at the upgrade with 401, so the WebSocket connect itself fails.
    const auto [refused, refused_text] = stream(true, "not-a-token");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("WebSocket connect failed: ")) << refused.error();
}

TEST_F(VendorServiceEngines, AnUntrustedCertificateIsRefused) {
    // With no extra CA the client has nothing that trusts the self-signed certificate, so the
    // upload fails.
    const auto refused = transcribe_batch(VendorServiceProcess::pcm(true), 16000, 1, "en",
                                          VendorServiceProcess::access_token(), std::nullopt,
                                          {service.api_base(), std::chrono::seconds(20), std::nullopt});
    EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace tq
