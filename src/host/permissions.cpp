/*
 * Decides whether a page's call may reach a command and whether the opener may hand an address to
 * the system, using the resolved PermissionTables. check_command looks up the command's grants and
 * uses glob_match to test each grant's window patterns against the calling window's label, then
 * applies local_only against own_page. Its refusal text tells apart three cases: no grant for the
 * command, no label match, and a label match from a page that is not the program's own.
 * check_opener_url lower-cases the scheme through url_scheme, refuses blanks and control
 * characters, and matches the scope patterns with the same glob_match.
 */
#include "host/permissions.h"

#include <algorithm>

namespace tq::host {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: linear in practice, no recursion on page input.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // After a mismatch past a '*', the star takes one more text character and matching
            // resumes after it. For example, "a*c" against "abbc" tries 'c' at text positions 1, 2
            // and 3, and matches at 3.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

PermissionCheck check_command(const PermissionTables& tables, std::string_view command,
                              std::string_view window_label, bool own_page) {
    auto refuse = [&](std::string why) {
        return PermissionCheck{false, std::string(command) + " not allowed " + why};
    };
    // An unknown command is refused before any window label is looked at.
    auto found = tables.allowed.find(command);
    if (found == tables.allowed.end()) {
        return refuse("on window \"" + std::string(window_label) + "\": no permission grants it");
    }
    bool label_matched = false;
    for (const CommandGrant& grant : found->second) {
        bool matches = std::any_of(grant.windows.begin(), grant.windows.end(),
                                   [&](const std::string& p) { return glob_match(p, window_label); });
        if (!matches) continue;
        label_matched = true;
        // The first matching grant that is open to any page, or that is called from an own page,
        // allows the call. A matching local-only grant from a foreign page only records the match,
        // so a later grant can still allow it.
        if (!grant.local_only || own_page) return PermissionCheck{true, {}};
    }
    // label_matched separates a refused origin from a window without a grant, so the refusal says
    // which of the two failed.
    if (label_matched) return refuse("from a page that is not one of the application's own");
    return refuse("on window \"" + std::string(window_label) + "\": it holds no grant for it");
}

std::string url_scheme(std::string_view url) {
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (url.empty() || !is_alpha(url.front())) return {};
    std::string scheme;
    for (char c : url) {
        if (c == ':') return scheme;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
        scheme.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    // Text with no ':' at all, such as "localhost", has no scheme.
    return {};
}

std::expected<void, std::string> check_opener_url(const PermissionTables& tables, std::string_view url) {
    std::string scope;
    for (const std::string& pattern : tables.opener_url_scope) {
        scope += (scope.empty() ? "" : ", ") + pattern.substr(0, pattern.find('*'));
    }
    const std::string refused = "the address \"" + std::string(url) + "\" was not opened: ";
    const std::string scheme = url_scheme(url);
    if (scheme.empty()) {
        return std::unexpected(refused + "it has no scheme; only addresses under " + scope + " are opened");
    }
    // Bytes up to 0x20 and the byte 0x7f are refused. Compared as unsigned char, bytes 0x80 and
    // above (UTF-8 sequences) pass.
    bool blank_or_control = std::any_of(
        url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
    if (blank_or_control) return std::unexpected(refused + "it holds a blank or a control character");
    // The scheme as the patterns write it (lower case), the rest unchanged.
    const std::string normalised = scheme + std::string(url.substr(scheme.size()));
    bool matched = std::any_of(tables.opener_url_scope.begin(), tables.opener_url_scope.end(),
                               [&](const std::string& pattern) { return glob_match(pattern, normalised); });
    if (!matched) {
        // known_scheme only picks the wording: if some pattern starts with the scheme and ':', the
        // address failed on its rest, otherwise on its scheme.
        bool known_scheme =
            std::any_of(tables.opener_url_scope.begin(), tables.opener_url_scope.end(),
                        [&](const std::string& pattern) { return pattern.starts_with(scheme + ":"); });
        return std::unexpected(
            refused + (known_scheme ? "it does not match" : "its scheme \"" + scheme + "\" is outside") +
            " the opener's scope (" + scope + ")");
    }
    return {};
}

bool opener_url_allowed(const PermissionTables& tables, std::string_view url) {
    // Drops the refusal text and keeps only the verdict.
    return check_opener_url(tables, url).has_value();
}

}  // namespace tq::host
