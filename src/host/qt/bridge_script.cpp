/*
 * Builds and installs the page bridge scripts. new_document_key makes the per-run secret, and
 * bridge_script_source wraps qwebchannel.js and page_bridge.js in one function with the key as a
 * constant. add_bridge_scripts puts two copies into a profile's script collection: the keyed copy
 * is included for addresses matching own_document_pattern, and the keyless copy is excluded from
 * those same addresses. A document at an own address thus gets the key, and any other gets a
 * bridge without it.
 */
#include "host/qt/bridge_script.h"

#include <QFile>
#include <QRandomGenerator>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <nlohmann/json.hpp>

#include "host/context.h"
#include "host/qt/asset_scheme.h"
#include "host/qt/page_bridge_js.h"  // generated from page_bridge.js

namespace tq::host {

std::string new_document_key() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    std::string key;
    // Each word is written as 8 zero-padded hex digits, so four words always give 32 characters;
    // 0x1a becomes "0000001a".
    for (quint32 word : words) key += QString("%1").arg(word, 8, 16, QChar('0')).toStdString();
    return key;
}

QString bridge_script_source(const std::string& document_key) {
    QFile web_channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // A missing resource yields an empty source, which add_bridge_scripts turns into an error.
    if (!web_channel.open(QIODevice::ReadOnly)) return {};
    // The key is embedded as a JSON string literal, escaped by nlohmann::json. An empty key
    // becomes the literal null, so the keyless bridge sees documentKey as null.
    const std::string key = document_key.empty() ? "null" : nlohmann::json(document_key).dump();
    return QStringLiteral("(function () {\n'use strict';\nconst documentKey = ") +
           QString::fromStdString(key) + QStringLiteral(";\n") + QString::fromUtf8(web_channel.readAll()) +
           QStringLiteral("\n") + QString::fromUtf8(kPageBridgeJs) + QStringLiteral("\n})();\n");
}

std::expected<void, std::string> add_bridge_scripts(QWebEngineScriptCollection& scripts,
                                                    const BuildSettings& build,
                                                    const std::string& document_key) {
    // The engine reads which documents a script is for from a metadata block at its start; a regular
    // expression there stands between slashes and is matched against the document's address.
    const QString pattern = QStringLiteral("/") + own_document_pattern(build) + QStringLiteral("/");
    struct Variant {
        const char* name;
        const char* rule;
        std::string key;
    };
    // Both variants share one pattern and differ only in @include or @exclude and in the key.
    const Variant variants[] = {
        {"tallowquill-bridge", "@include", document_key},
        {"tallowquill-bridge-elsewhere", "@exclude", std::string()},
    };
    for (const Variant& variant : variants) {
        QString source = bridge_script_source(variant.key);
        if (source.isEmpty()) {
            return std::unexpected(std::string("Qt's web channel script (qwebchannel.js) is missing"));
        }
        QWebEngineScript script;
        script.setSourceCode(QStringLiteral("// ==UserScript==\n// ") + QString::fromLatin1(variant.rule) +
                             QStringLiteral(" ") + pattern + QStringLiteral("\n// ==/UserScript==\n") +
                             source);
        script.setName(QString::fromLatin1(variant.name));
        // Injecting at document creation makes the bridge exist before the page's own scripts run.
        // Subframes are left out, so only top-level documents get either bridge.
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        scripts.insert(script);
    }
    return {};
}

}  // namespace tq::host
