#pragma once
// HS256 JSON Web Tokens as the vendor's sign-in service issues them: made and checked by the
// loopback stand-ins with a secret given on their command line.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tq::fakes {

[[nodiscard]] std::string base64url_encode(std::string_view bytes);
// Refuses padding and characters outside the URL-safe alphabet.
[[nodiscard]] std::expected<std::string, std::string> base64url_decode(std::string_view text);

// "<header>.<claims>.<signature>" with the header {"alg":"HS256","typ":"JWT"}.
[[nodiscard]] std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

// The claims of a token whose signature matches the secret, whose header names HS256, whose "exp"
// is a number later than `now` and whose "role" is `role`; otherwise why not.
[[nodiscard]] std::expected<nlohmann::json, std::string> verify_jwt(
    std::string_view token, std::string_view secret, std::string_view role,
    std::chrono::system_clock::time_point now);

}  // namespace tq::fakes
