// The token checks of the loopback sign-in and transcription stand-ins: a whole-program check that
// signs in passes only if these refuse what the real services refuse.

#include "fakes/jwt.h"

#include <gtest/gtest.h>

namespace tq::fakes {
namespace {

using namespace std::chrono_literals;

// A fixed clock keeps the expiry cases independent of when the test runs; the good claims below
// expire 60 seconds after it.
const auto kNow = std::chrono::system_clock::time_point(1'700'000'000s);

nlohmann::json claims(std::string role, long exp) { return {{"role", role}, {"exp", exp}, {"sub", "u"}}; }

TEST(Jwt, AcceptsItsOwnTokenAndAnswersTheClaims) {
    const auto token = sign_jwt(claims("authenticated", 1'700'000'060), "secret");
    const auto verified = verify_jwt(token, "secret", "authenticated", kNow);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ((*verified)["sub"], "u");
}

TEST(Jwt, RefusesEveryTokenThatIsNotValid) {
    const std::string good = sign_jwt(claims("authenticated", 1'700'000'060), "secret");
    std::string flipped_signature = good;
    flipped_signature.back() = flipped_signature.back() == 'A' ? 'B' : 'A';
    std::string tampered_claims = good;
    const auto payload_at = good.find('.') + 1;
    // Changes one character inside the claims segment and leaves the signature as it was.
    tampered_claims[payload_at + 2] = tampered_claims[payload_at + 2] == 'x' ? 'y' : 'x';
    // The third part is empty, so it decodes to zero bytes and fails the signature size check
    // before the "none" header is ever read.
    const std::string none_alg = base64url_encode(R"({"alg":"none"})") + "." +
                                 base64url_encode(claims("authenticated", 1'700'000'060).dump()) + ".";
    // Each case must fail with exactly its reason. This also pins the order of verify_jwt's
    // checks: shape, signature, expiry, then role.
    const struct {
        const char* what;
        std::string token;
        std::string error;
    } cases[] = {
        {"other secret", sign_jwt(claims("authenticated", 1'700'000'060), "other"), "bad signature"},
        {"signature changed", flipped_signature, "bad signature"},
        {"claims changed", tampered_claims, "bad signature"},
        {"unsigned", none_alg, "bad signature"},
        {"expired", sign_jwt(claims("authenticated", 1'699'999'999), "secret"), "token expired"},
        {"expires now", sign_jwt(claims("authenticated", 1'700'000'000), "secret"), "token expired"},
        {"no expiry", sign_jwt({{"role", "authenticated"}}, "secret"), "token expired"},
        {"anonymous key", sign_jwt(claims("anon", 1'700'000'060), "secret"), "wrong role"},
        {"no role", sign_jwt({{"exp", 1'700'000'060}}, "secret"), "wrong role"},
        {"two parts", "abc.def", "malformed token"},
        {"four parts", good + ".x", "malformed token"},
        {"empty", "", "malformed token"},
    };
    // ASSERT_FALSE stops at the first case that passes, so error() is never read from a success.
    for (const auto& c : cases) {
        const auto verified = verify_jwt(c.token, "secret", "authenticated", kNow);
        ASSERT_FALSE(verified) << c.what;
        EXPECT_EQ(verified.error(), c.error) << c.what;
    }
}

TEST(Jwt, Base64UrlRoundTripsAndRefusesOtherAlphabets) {
    // Inputs of lengths 0 to 3 encode to 0, 2, 3 and 4 characters, covering each way the encoder's
    // last group can end.
    for (const std::string bytes : {"", "a", "ab", "abc", "\xff\xfe\xfd\x00 ?>"}) {
        EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
    }
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    // Refuses '+' and '/' from the standard alphabet, '=' padding, and a lone character, whose 6
    // bits make no whole byte.
    EXPECT_FALSE(base64url_decode("ab+/"));
    EXPECT_FALSE(base64url_decode("YQ=="));
    EXPECT_FALSE(base64url_decode("Y"));
}

}  // namespace
}  // namespace tq::fakes
