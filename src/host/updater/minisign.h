#pragma once
// Ed25519 signatures in minisign's format, verified with libsodium. Pure logic, no I/O.
//
// A public key is accepted as minisign writes it: the whole ".pub" file (an untrusted comment line,
// then the key line), the key line alone, or the base64 of the whole file (the form release
// manifests and build settings carry). A signature likewise: the whole ".minisig" file or its
// base64. Both signature algorithms are verified: the legacy "Ed" (over the file itself) and the
// prehashed "ED" (over the file's BLAKE2b-512 hash), and always the global signature that binds the
// trusted comment to the file's signature.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tq::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: the little-endian number in upper-case hexadecimal digits, without
// leading zeros.
[[nodiscard]] std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Succeeds only when the key ids match, the file's signature verifies and the global signature over
// the signature and the trusted comment verifies. Each failure names what did not hold.
[[nodiscard]] std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                               const MinisignSignature& signature,
                                                               std::span<const std::uint8_t> data);

}  // namespace tq::updater
