#include "host/qt/asset_scheme.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <cstdio>

#include "host/qt/asset_store.h"

namespace tq::host {

void register_asset_scheme() {
    // A scheme already known by this name is not registered again, which makes repeated calls
    // harmless.
    if (QWebEngineUrlScheme::schemeByName(kAssetScheme).name() == kAssetScheme) return;
    QWebEngineUrlScheme scheme(kAssetScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // A secure context (crypto.subtle) with CORS for module scripts of its own documents;
    // LocalScheme keeps web pages from loading or navigating to it.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl asset_url(const std::string& path) {
    std::string_view relative = path;
    while (relative.starts_with('/')) relative.remove_prefix(1);
    // Stripping leading slashes makes "/index.html" and "index.html" give the same address rather
    // than a doubled slash after the host.
    return QUrl(QString("%1://%2/").arg(kAssetScheme, kAssetHost) +
                QString::fromUtf8(relative.data(), qsizetype(relative.size())));
}

QUrl page_url(const BuildSettings& build, const std::string& path) {
    if (!build.development) return asset_url(path);
    std::string_view relative = path;
    while (relative.starts_with('/')) relative.remove_prefix(1);
    return QUrl(QString::fromStdString(build.dev_url))
        .resolved(QUrl(QString::fromUtf8(relative.data(), qsizetype(relative.size()))));
}

bool is_own_url(const QUrl& url, const BuildSettings& build) {
    if (!url.isValid()) return false;
    if (url.scheme() == kAssetScheme && url.host() == kAssetHost) return true;
    if (!build.development) return false;
    const QUrl server(QString::fromStdString(build.dev_url));
    return server.isValid() && url.scheme() == server.scheme() && url.host() == server.host() &&
           url.port(80) == server.port(80);
}

QString own_document_pattern(const BuildSettings& build) {
    // An address is its origin followed by the end, a path, a query or a fragment.
    const QString end = QStringLiteral("(?:[/?#]|$)");
    QString pattern = QStringLiteral("^") +
                      QRegularExpression::escape(QString("%1://%2").arg(kAssetScheme, kAssetHost)) + end;
    const QUrl server(QString::fromStdString(build.dev_url));
    if (build.development && server.isValid() && !server.host().isEmpty()) {
        // As is_own_url: an address without a port counts as port 80.
        const int port = server.port(80);
        // For port 80 the ":80" may be written or left out. Any other port, such as 8080, must
        // appear as ":8080".
        const QString written = port == 80 ? QStringLiteral("(?::80)?") : QString(":%1").arg(port);
        pattern += QStringLiteral("|^") +
                   QRegularExpression::escape(server.scheme() + "://" + server.host()) + written + end;
    }
    return pattern;
}

AssetSchemeHandler::AssetSchemeHandler(std::span<const Asset> assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_assets(assets) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // Only the one host of the scheme is served, and any other host is denied rather than looked
    // up.
    if (url.host() != kAssetHost) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // FullyDecoded makes percent-escapes such as %20 compare against the table's plain paths. An
    // empty path becomes index.html in find_asset.
    const QByteArray path = url.path(QUrl::FullyDecoded).toUtf8();
    const Asset* asset = find_asset(m_assets, std::string_view(path.constData(), std::size_t(path.size())));
    if (asset == nullptr) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto bytes = decompress_asset(*asset);
    if (!bytes) {
        std::fprintf(stderr, "asset %s cannot be served: %s\n", asset->path, bytes.error().c_str());
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    // The buffer has no parent. Its lifetime is tied to the job by the connection below, not to
    // this function.
    auto* body = new QBuffer;
    body->setData(QByteArray(bytes->data(), qsizetype(bytes->size())));
    body->open(QIODevice::ReadOnly);
    // The engine reads the body after this returns; it goes when the job does.
    connect(job, &QObject::destroyed, body, &QObject::deleteLater);
    // The MIME type comes from the record's own path, not the requested one, so "/" is served as
    // the html of index.html.
    job->reply(QByteArray(mime_type_for(asset->path).data(), qsizetype(mime_type_for(asset->path).size())),
               body);
}

}  // namespace tq::host
