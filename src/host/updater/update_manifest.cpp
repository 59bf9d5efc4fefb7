/*
 * Turns an update endpoint template into a concrete URL and reads the manifest that URL answers
 * into an UpdateManifest. The platform name functions are fixed at compile time. They supply the
 * values that fill_endpoint substitutes, and callers join them into the "target-arch" key that
 * parse_update_manifest looks up. Parsing checks depth, JSON shape, each member's type and the
 * package address in turn, and stops at the first problem with a text that names it.
 */
#include "host/updater/update_manifest.h"

#include "common/json_depth.h"
#include "host/updater/semantic_version.h"

namespace tq::updater {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// A text member; absent or null answers nothing, any other type is an error.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& object,
                                                                     const char* key,
                                                                     const std::string& where) {
    auto found = object.find(key);
    // Absent and null both count as not given; a number or object in the same place is an error
    // naming where it was found.
    if (found == object.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return std::unexpected(where + " \"" + key + "\" is not text");
    return std::optional<std::string>(found->get<std::string>());
}

bool starts_with_https(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

std::string_view this_target() noexcept {
#ifdef _WIN32
    return "windows";
#else
    return "linux";
#endif
}

std::string_view this_arch() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
#error "no update architecture name for this processor"
#endif
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
    std::string url(endpoint);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body,
                                                                 std::string_view platform) {
    // The depth is measured on the raw text before parsing, so a body nested past the limit never
    // reaches the JSON parser.
    if (json_nesting_depth(body) > kMaxManifestDepth) {
        return std::unexpected("the update manifest is nested deeper than " +
                               std::to_string(kMaxManifestDepth) + " levels");
    }
    // With exceptions turned off, the parser answers a discarded value instead of throwing on
    // malformed text.
    nlohmann::json raw = nlohmann::json::parse(body, nullptr, false);
    if (raw.is_discarded()) return std::unexpected(std::string("the update manifest is not JSON"));
    if (!raw.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));

    const std::string manifest = "the update manifest's";
    auto version = optional_text(raw, "version", manifest);
    if (!version) return std::unexpected(version.error());
    if (!*version) return std::unexpected(std::string("the update manifest has no \"version\""));
    // The version is only validated here; the manifest keeps it as written, with any leading 'v'.
    if (auto parsed = parse_semantic_version(**version); !parsed) {
        return std::unexpected("the update manifest's version " + parsed.error());
    }
    auto notes = optional_text(raw, "notes", manifest);
    if (!notes) return std::unexpected(notes.error());
    auto pub_date = optional_text(raw, "pub_date", manifest);
    if (!pub_date) return std::unexpected(pub_date.error());

    auto platforms = raw.find("platforms");
    if (platforms == raw.end() || !platforms->is_object()) {
        return std::unexpected(std::string("the update manifest has no \"platforms\" object"));
    }
    // The platform key must match exactly, for example "linux-x86_64", and a non-object entry
    // counts as missing.
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object()) {
        return std::unexpected("the update manifest has no entry for " + std::string(platform));
    }
    const std::string where = "the update manifest's " + std::string(platform);
    auto url = optional_text(*entry, "url", where);
    if (!url) return std::unexpected(url.error());
    auto signature = optional_text(*entry, "signature", where);
    if (!signature) return std::unexpected(signature.error());
    if (!*url || !*signature) {
        return std::unexpected(where + " entry needs both \"url\" and \"signature\"");
    }
    if (!starts_with_https(**url)) {
        return std::unexpected("the update package address is not https: " + **url);
    }
    // The whole parsed manifest is moved into raw after the text fields were copied out of it.
    return UpdateManifest{std::move(**version), std::move(*notes),      std::move(*pub_date),
                          std::move(**url),     std::move(**signature), std::move(raw)};
}

}  // namespace tq::updater
