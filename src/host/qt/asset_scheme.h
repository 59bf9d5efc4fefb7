#pragma once
// The "tallowquill" URL scheme: the program's pages are served from the embedded asset table at
// tallowquill://localhost/<path>, and only documents from there count as the program's own.

#include <span>

#include <QWebEngineUrlSchemeHandler>

#include "host/context.h"

class QUrl;

namespace tq::host {

inline constexpr const char* kAssetScheme = "tallowquill";
inline constexpr const char* kAssetHost = "localhost";

// Registers the scheme with the web engine; must run before the QApplication exists. Idempotent.
void register_asset_scheme();

// "tallowquill://localhost/" + path (a leading '/' of path is dropped).
[[nodiscard]] QUrl asset_url(const std::string& path);
[[nodiscard]] bool is_own_url(const QUrl& url);

// Serves GET requests from the table: the decompressed bytes with a MIME type from the extension.
// An unknown path fails with UrlNotFound, another host with RequestDenied. GUI thread.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    AssetSchemeHandler(std::span<const Asset> assets, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::span<const Asset> m_assets;
};

}  // namespace tq::host
