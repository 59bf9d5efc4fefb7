// libFuzzer target: whatever an update endpoint answers, the updater reads a manifest or refuses it
// with a reason, orders versions consistently, and verifies only a signature that the key made.
//
// The input is cut at NUL bytes. The first piece is a manifest body, read for this platform and for
// the platform the second piece names. Every piece is also read as a semantic version (all that parse
// are compared pairwise and in threes: the order must be a weak order), as a minisign public key and
// as a minisign signature. A signature or key that parses is verified against a package signed once
// with a fixed key; it may verify only when it is, field for field, one the key made.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "host/updater/minisign.h"
#include "host/updater/semantic_version.h"
#include "host/updater/update_manifest.h"

namespace {

using namespace tq::updater;

// A key made for this target with minisign -G, and the package it signed (prehashed and legacy).
constexpr std::string_view kPublicKey = "RWSGO/3QCrEddnoSitYBiF7PHrSQ4kjyWNPxaynqSOk/WOjUBuF81ov7";
constexpr std::string_view kPackage = "Tallowquill 1.4.0 package";
constexpr std::string_view kPrehashedSignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVTR08vM1FDckVkZGxEQXcxZktYVE5p"
    "bVlndFFvYVk1QlJNOE5zc2pqUVdvS3o4Tk5TZmRRMkd3Rk5ZYWJGUFI5LzVxL3FBZWhOckI1UDhSSkVTMjFIQUlQcnZWZzJwYkFFPQp0"
    "cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzE0NTU3NjAwCWZpbGU6dGFsbG93cXVpbGxfMS40LjBfYW1kNjQuZGViCldvb2RxTmlR"
    "bnUweTRmcUU3SXpqVTdSamsyaFRZNklVL1ZIVzN6aW91UmZ3TGhDWTFGZnQvQjZta3FCVlN5ZVdZV0ZHaHBnSmhka2xxQzF6aWNDaEFn"
    "PT0K";
constexpr std::string_view kLegacySignature =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldTR08vM1FDckVkZGg3dGxHUE1FVEZ1"
    "Tmdma1RVdUlRbnNMRmVBTjN1b0xNMmE4NTk4VUQ2RDFEc2RBYXFMT0tiSGtYWTAxTHNrVFNTZFlkTXQ4UndTdkM3SzIvS0Y0dmdFPQp0"
    "cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzk3MjcyMDgzCWZpbGU6cGFja2FnZS5iaW4KZktheGxYU3pmeFBYaWp0VExQc1NxK1hr"
    "TUVnMFVtbzNZRWFRdTBBZ1dNSldmYzRBWlJMSGIxaVI1QTNyWVNnaFVxeFh1akpMQ1Izem9qUnRBTlAwQ1E9PQo=";

struct Genuine {
    MinisignPublicKey key;
    std::vector<MinisignSignature> signatures;
    std::vector<std::uint8_t> package{kPackage.begin(), kPackage.end()};
};

const Genuine& genuine() {
    static const Genuine made = [] {
        Genuine g;
        auto key = parse_minisign_public_key(kPublicKey);
        TQ_FUZZ_CHECK(key.has_value());
        g.key = *key;
        for (std::string_view text : {kPrehashedSignature, kLegacySignature}) {
            auto signature = parse_minisign_signature(text);
            TQ_FUZZ_CHECK(signature && verify_minisign(g.key, *signature, g.package));
            g.signatures.push_back(*signature);
        }
        return g;
    }();
    return made;
}

bool same_signature(const MinisignSignature& a, const MinisignSignature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void check_manifest(std::string_view body, std::string_view platform) {
    auto manifest = parse_update_manifest(body, platform);
    if (!manifest) {
        TQ_FUZZ_CHECK(!manifest.error().empty());
        return;
    }
    TQ_FUZZ_CHECK(parse_semantic_version(manifest->version).has_value());
    TQ_FUZZ_CHECK(manifest->url.size() > 8 && manifest->raw.is_object());
    std::string scheme = manifest->url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    TQ_FUZZ_CHECK(scheme == "https://");
}

std::weak_ordering reversed(std::weak_ordering order) { return 0 <=> order; }

void check_versions(const std::vector<std::string_view>& pieces) {
    std::vector<SemanticVersion> versions;
    for (std::string_view piece : pieces) {
        auto version = parse_semantic_version(piece);
        if (!version) {
            TQ_FUZZ_CHECK(!version.error().empty());
            continue;
        }
        if (versions.size() < 6) versions.push_back(*version);
    }
    for (const SemanticVersion& a : versions) {
        TQ_FUZZ_CHECK(compare_precedence(a, a) == 0);
        for (const SemanticVersion& b : versions) {
            const auto ab = compare_precedence(a, b);
            TQ_FUZZ_CHECK(compare_precedence(b, a) == reversed(ab));
            for (const SemanticVersion& c : versions) {
                const auto bc = compare_precedence(b, c);
                if (ab <= 0 && bc <= 0) TQ_FUZZ_CHECK(compare_precedence(a, c) <= 0);
                if (ab == 0 && bc == 0) TQ_FUZZ_CHECK(compare_precedence(a, c) == 0);
            }
        }
    }
}

void check_minisign(std::string_view text) {
    const Genuine& g = genuine();
    if (auto signature = parse_minisign_signature(text)) {
        if (verify_minisign(g.key, *signature, g.package)) {
            bool known = false;
            for (const MinisignSignature& made : g.signatures)
                known = known || same_signature(made, *signature);
            TQ_FUZZ_CHECK(known);
        }
        // Never for other bytes.
        std::vector<std::uint8_t> other = g.package;
        other.back() ^= 1;
        TQ_FUZZ_CHECK(!verify_minisign(g.key, *signature, other));
    } else {
        TQ_FUZZ_CHECK(!signature.error().empty());
    }
    if (auto key = parse_minisign_public_key(text)) {
        (void)key_id_text(key->key_id);
        if (verify_minisign(*key, g.signatures.front(), g.package)) {
            TQ_FUZZ_CHECK(key->key == g.key.key && key->key_id == g.key.key_id);
        }
    } else {
        TQ_FUZZ_CHECK(!key.error().empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto pieces = tq::fuzz::split_input(tq::fuzz::as_text(data, size), '\0');
        check_manifest(pieces[0], "linux-x86_64");
        if (pieces.size() > 1) check_manifest(pieces[0], pieces[1]);
        check_versions(pieces);
        for (std::string_view piece : pieces) check_minisign(piece);
        if (pieces.size() > 1)
            (void)fill_endpoint(pieces[0], pieces[1], pieces.back(), pieces[pieces.size() / 2]);
    } catch (...) {
        TQ_FUZZ_CHECK(!"an exception escaped");
    }
    return 0;
}
