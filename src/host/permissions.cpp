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
        if (!grant.local_only || own_page) return PermissionCheck{true, {}};
    }
    if (label_matched) return refuse("from a page that is not one of the application's own");
    return refuse("on window \"" + std::string(window_label) + "\": it holds no grant for it");
}

bool opener_url_allowed(const PermissionTables& tables, std::string_view url) {
    return std::any_of(tables.opener_url_scope.begin(), tables.opener_url_scope.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, url); });
}

}  // namespace tq::host
