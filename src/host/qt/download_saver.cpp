/*
 * Hooks the profile's download requests. save() refuses any download whose address is not one of
 * the program's own. It places an accepted download in the writable download location under a free
 * name built from the suggestion. report() is attached to log the final outcome. is_own_download
 * accepts blob: addresses by checking the origin embedded in them.
 */
#include "host/qt/download_saver.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <cstdio>

#include "host/qt/asset_scheme.h"
#include "host/qt/download_name.h"

namespace tq::host {
namespace {

void report(QWebEngineDownloadRequest* download) {
    // Directory and file name are the ones save() set before accepting.
    const QByteArray file =
        QDir(download->downloadDirectory()).filePath(download->downloadFileName()).toUtf8();
    // Intermediate states print nothing; only interruption and completion log a line.
    if (download->state() == QWebEngineDownloadRequest::DownloadInterrupted) {
        std::fprintf(stderr, "download %s failed: %s\n", file.constData(),
                     download->interruptReasonString().toUtf8().constData());
    } else if (download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
        std::fprintf(stderr, "download saved as %s\n", file.constData());
    }
}

void save(QWebEngineDownloadRequest* download, const BuildSettings& build) {
    // Foreign downloads are cancelled before any folder is touched.
    if (!is_own_download(download->url(), build)) {
        std::fprintf(stderr, "download %s refused: it does not come from one of the program's own pages\n",
                     download->suggestedFileName().toUtf8().constData());
        download->cancel();
        return;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QByteArray suggested = download->suggestedFileName().toUtf8();
    // An empty location or a folder that cannot be made cancels the download instead of saving
    // elsewhere.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        std::fprintf(stderr, "download %s failed: the download folder %s cannot be created\n",
                     suggested.constData(), folder.toUtf8().constData());
        download->cancel();
        return;
    }
    // The folder goes through UTF-16 and the suggestion through UTF-8, so non-ASCII names survive
    // both conversions.
    const std::filesystem::path target = unused_download_path(
        std::filesystem::path(folder.toStdU16String()),
        download_base_name(std::string_view(suggested.constData(), std::size_t(suggested.size()))));
    // The request takes directory and file name separately, so the chosen path is split back into
    // both parts.
    download->setDownloadDirectory(QString::fromStdU16String(target.parent_path().u16string()));
    download->setDownloadFileName(QString::fromStdU16String(target.filename().u16string()));
    // The download itself is the context object, so the connection ends when the request is
    // destroyed.
    QObject::connect(download, &QWebEngineDownloadRequest::stateChanged, download,
                     [download] { report(download); });
    // Accepted only after the path is set, so the file lands where unused_download_path chose.
    download->accept();
}

}  // namespace

bool is_own_download(const QUrl& url, const BuildSettings& build) {
    // A blob: address names the origin of the document that made the file: "blob:<origin>/<id>".
    if (url.scheme() == QStringLiteral("blob")) return is_own_url(QUrl(url.path(QUrl::FullyEncoded)), build);
    return is_own_url(url, build);
}

void save_downloads_to_download_folder(QWebEngineProfile& profile, const BuildSettings& build) {
    // build is captured by reference and is read on every later request.
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &profile,
                     [&build](QWebEngineDownloadRequest* download) { save(download, build); });
}

}  // namespace tq::host
