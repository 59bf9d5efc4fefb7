/*
 * Makes and checks HS256 tokens over a base64url codec without padding. sign_jwt encodes a fixed
 * header and the compact claims, then appends the HMAC-SHA256 of "header.claims". verify_jwt
 * checks the shape, then the signature, and only then decodes the header and claims and checks the
 * algorithm, expiry and role, answering the first failure as a short reason.
 */
#include "fakes/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>

namespace tq::fakes {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string hmac_sha256(std::string_view key, std::string_view data) {
    // The array is sized for any digest; HMAC writes the real length into size, which is 32 bytes
    // for SHA-256.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(), &size);
    return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string text;
    // A bit accumulator: each byte adds 8 bits and each full 6 bits becomes one character. Only
    // the low bits are ever read, so older bits shifting out of the 32-bit word do no harm.
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : bytes) {
        bits = bits << 8 | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            text += kAlphabet[(bits >> count) & 0x3F];
        }
    }
    // Leftover bits are padded with zeros to one more character, and no "=" is added. For example,
    // "\xfb\xff" is 16 bits: 111110 gives '-', 111111 gives '_', and the last 1111 becomes 111100,
    // which gives '8'.
    if (count > 0) text += kAlphabet[(bits << (6 - count)) & 0x3F];
    return text;
}

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) return std::unexpected(std::string("not base64url"));
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // Only a final group of one character leaves 6 bits, which is too few for a byte, so it is
    // refused. Final groups of two or three characters give one or two bytes.
    if (count >= 6) return std::unexpected(std::string("base64url of a wrong length"));
    return bytes;
}

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
    const std::string signed_part =
        base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(claims.dump());
    return signed_part + "." + base64url_encode(hmac_sha256(secret, signed_part));
}

std::expected<nlohmann::json, std::string> verify_jwt(std::string_view token, std::string_view secret,
                                                      std::string_view role,
                                                      std::chrono::system_clock::time_point now) {
    const std::size_t first = token.find('.');
    const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // The token must contain exactly two dots; none, one or three dots all answer malformed.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return std::unexpected(std::string("malformed token"));
    }
    const std::string_view signed_part = token.substr(0, second);
    const auto signature = base64url_decode(token.substr(second + 1));
    const std::string expected = hmac_sha256(secret, signed_part);
    // The signature is checked before anything is decoded, so a token with an empty signature
    // fails as a bad signature whatever its header says. CRYPTO_memcmp takes the same time
    // wherever the bytes differ.
    if (!signature || signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
        return std::unexpected(std::string("bad signature"));
    }
    const auto header = base64url_decode(token.substr(0, first));
    const auto claims = base64url_decode(token.substr(first + 1, second - first - 1));
    if (!header || !claims) return std::unexpected(std::string("malformed token"));
    const auto header_json = nlohmann::json::parse(*header, nullptr, false);
    auto claims_json = nlohmann::json::parse(*claims, nullptr, false);
    if (!header_json.is_object() || !claims_json.is_object())
        return std::unexpected(std::string("malformed token"));
    if (header_json.value("alg", "") != "HS256") return std::unexpected(std::string("unexpected algorithm"));
    const auto exp = claims_json.find("exp");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // now is truncated to whole seconds and exp must be strictly greater, so a token whose exp
    // equals now is already expired. A missing or non-numeric exp answers the same.
    if (exp == claims_json.end() || !exp->is_number() || exp->get<double>() <= static_cast<double>(seconds)) {
        return std::unexpected(std::string("token expired"));
    }
    const auto found_role = claims_json.find("role");
    if (found_role == claims_json.end() || !found_role->is_string() || *found_role != role) {
        return std::unexpected(std::string("wrong role"));
    }
    return claims_json;
}

}  // namespace tq::fakes
