/*
 * Reads minisign public keys and signatures and checks an update package against them with
 * libsodium's Ed25519. Both parsers accept the file text or that whole text wrapped in base64,
 * split it into lines and take fixed-size fields from the decoded lines. verify_minisign compares
 * the key ids first, then checks the package's signature over the raw bytes or their BLAKE2b hash,
 * and last checks the global signature over the signature and the trusted comment.
 */
#include "host/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tq::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    // sodium_init runs at most once per process; each base64 decode and each verification asks
    // here first, and if the library fails to start, they fail too.
    static const bool ready = sodium_init() >= 0;  // thread-safe and idempotent
    return ready;
}

std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Standard base64 with padding, as minisign writes it; surrounding white space is ignored.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    text = trim(text);
    if (text.empty() || !sodium_ready()) return std::nullopt;
    // Each 4 characters hold at most 3 bytes, and 3 more are spare. Example: a 56-character key
    // line gets room for 45 bytes. Text that is not padded standard base64, or does not fit,
    // returns nothing.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The lines of a text, without their line breaks ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final line break adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the
    // empty middle line.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The file's own text, or the text that its base64 holds.
std::optional<std::string> file_text(std::string_view text) {
    // A text that already starts with the untrusted comment is used as it stands; any other text
    // must be base64 of such a file.
    if (trim(text).starts_with(kUntrustedPrefix)) return std::string(trim(text));
    auto decoded = decode_base64(text);
    if (!decoded) return std::nullopt;
    std::string inner(decoded->begin(), decoded->end());
    if (!trim(inner).starts_with(kUntrustedPrefix)) return std::nullopt;
    return std::string(trim(inner));
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from, std::size_t offset) {
    // Copies exactly N bytes starting at offset; the callers check the vector's length first.
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

std::expected<MinisignPublicKey, std::string> key_from_line(std::string_view line) {
    auto bytes = decode_base64(line);
    // A minisign key has 2 algorithm bytes, an 8-byte key id at offset 2 and a 32-byte Ed25519 key
    // at offset 10, which makes 42 bytes.
    if (!bytes || bytes->size() != 42) {
        return std::unexpected(std::string("the update public key is not a minisign public key"));
    }
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected(std::string("the update public key is not an Ed25519 minisign key"));
    }
    MinisignPublicKey key;
    copy_into(key.key_id, *bytes, 2);
    copy_into(key.key, *bytes, 10);
    return key;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Bytes are read last to first, and leading zeros are dropped: an id starting 0x34, 0x12 and
    // then all zeros reads "1234".
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text += kHex[*byte >> 4];
        text += kHex[*byte & 0x0f];
    }
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
    // In a key file the key is the second line; text that is not a file is taken as the bare
    // base64 key line.
    if (auto file = file_text(text)) {
        const std::vector<std::string_view> lines = lines_of(*file);
        if (lines.size() < 2) {
            return std::unexpected(std::string("the update public key is not a minisign public key"));
        }
        return key_from_line(lines[1]);
    }
    return key_from_line(text);
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    const std::string not_minisig = "the update signature is not a minisign signature";
    auto file = file_text(text);
    if (!file) return std::unexpected(not_minisig);
    const std::vector<std::string_view> lines = lines_of(*file);
    if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return std::unexpected(not_minisig);

    auto signature_bytes = decode_base64(lines[1]);
    auto global_bytes = decode_base64(lines[3]);
    // The signature line holds 74 bytes: 2 algorithm bytes, an 8-byte key id and a 64-byte
    // signature. The global signature is 64 bytes with nothing else.
    if (!signature_bytes || signature_bytes->size() != 74 || !global_bytes || global_bytes->size() != 64) {
        return std::unexpected(not_minisig);
    }
    MinisignSignature signature;
    const std::string_view algorithm(reinterpret_cast<const char*>(signature_bytes->data()), 2);
    // "ED" marks a signature over the package's hash, and "Ed" marks one over the package itself.
    if (algorithm == "ED") {
        signature.prehashed = true;
    } else if (algorithm != "Ed") {
        return std::unexpected("the update signature uses an unknown algorithm \"" + std::string(algorithm) +
                               "\"");
    }
    copy_into(signature.key_id, *signature_bytes, 2);
    copy_into(signature.signature, *signature_bytes, 10);
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_into(signature.global_signature, *global_bytes, 0);
    return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> data) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not be started"));
    // The ids are compared first, so a package signed with the wrong key gets its own message
    // naming both ids.
    if (signature.key_id != key.key_id) {
        return std::unexpected("the update is signed with another key (key id " +
                               key_id_text(signature.key_id) + ", this build trusts " +
                               key_id_text(key.key_id) + ")");
    }
    int result = 0;
    if (signature.prehashed) {
        // crypto_generichash at its maximum output of 64 bytes gives the BLAKE2b-512 digest that a
        // prehashed signature covers.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        result =
            crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        result =
            crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (result != 0) return std::unexpected(std::string("the update's signature does not match the package"));

    // The global signature covers the 64 signature bytes followed by the trusted comment, so a
    // changed comment fails here even when the package itself verifies.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        return std::unexpected(std::string("the update signature's trusted comment does not verify"));
    }
    return {};
}

}  // namespace tq::updater
