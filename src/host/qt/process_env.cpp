/*
 * Joins the web-view flags onto Qt WebEngine's Chromium flags and switches off the sandbox for
 * root, before the engine starts.
 */
#include "host/qt/process_env.h"

#include <QByteArray>
#include <QtGlobal>

namespace tq::host {

std::string merged_chromium_flags(const std::string& existing, const std::string& extra) {
    auto trimmed = [](const std::string& text) {
        std::size_t begin = text.find_first_not_of(" \t");
        if (begin == std::string::npos) return std::string();
        // Only spaces and tabs are trimmed.
        return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
    };
    std::string base = trimmed(existing);
    std::string added = trimmed(extra);
    if (added.empty()) return base;
    if (base.empty()) return added;
    // Padding both sides with spaces makes this a whole-word match: with "--a --bc" and "--b", "
    // --b " is not found, so the result is "--a --bc --b".
    if ((" " + base + " ").find(" " + added + " ") != std::string::npos) return base;
    return base + " " + added;
}

void prepare_web_engine_environment() {
    std::string flags = merged_chromium_flags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString(),
                                              qgetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS").toStdString());
    if (!flags.empty()) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
    // A value the user set, even "0", is left alone.
    if (running_as_root() && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
}

}  // namespace tq::host
