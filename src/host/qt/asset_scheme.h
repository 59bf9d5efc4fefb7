#pragma once
// The "tallowquill" URL scheme: the program's pages are served from the embedded asset table at
// tallowquill://localhost/<path>, and only documents from there count as the program's own (in a
// development build also those of its development page server).

#include <span>

#include <QString>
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
// Where a window's page (a path in the asset table) loads from: asset_url(path), or in a
// development build that path on the development server.
[[nodiscard]] QUrl page_url(const BuildSettings& build, const std::string& path);
// A document from the asset table, or in a development build one from exactly the development
// server's origin (scheme, host and port).
[[nodiscard]] bool is_own_url(const QUrl& url, const BuildSettings& build);
// A regular expression (case-insensitive) that a document's address, written out in full, matches
// only when is_own_url holds for it: the page scripts pick the program's own documents with it.
[[nodiscard]] QString own_document_pattern(const BuildSettings& build);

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
