#include "host/qt/bridge_script.h"

#include <QFile>

#include "host/qt/page_bridge_js.h"  // generated from page_bridge.js

namespace tq::host {

QString bridge_script_source() {
    QFile web_channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!web_channel.open(QIODevice::ReadOnly)) return {};
    return QStringLiteral("(function () {\n'use strict';\n") + QString::fromUtf8(web_channel.readAll()) +
           QStringLiteral("\n") + QString::fromUtf8(kPageBridgeJs) + QStringLiteral("\n})();\n");
}

}  // namespace tq::host
