#include "host/qt/download_saver.h"

#include <QDir>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include <cstdio>

#include "host/qt/download_name.h"

namespace tq::host {
namespace {

void report(QWebEngineDownloadRequest* download) {
    const QByteArray file =
        QDir(download->downloadDirectory()).filePath(download->downloadFileName()).toUtf8();
    if (download->state() == QWebEngineDownloadRequest::DownloadInterrupted) {
        std::fprintf(stderr, "download %s failed: %s\n", file.constData(),
                     download->interruptReasonString().toUtf8().constData());
    } else if (download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
        std::fprintf(stderr, "download saved as %s\n", file.constData());
    }
}

void save(QWebEngineDownloadRequest* download) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QByteArray suggested = download->suggestedFileName().toUtf8();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        std::fprintf(stderr, "download %s failed: the download folder %s cannot be created\n",
                     suggested.constData(), folder.toUtf8().constData());
        download->cancel();
        return;
    }
    const std::filesystem::path target = unused_download_path(
        std::filesystem::path(folder.toStdU16String()),
        download_base_name(std::string_view(suggested.constData(), std::size_t(suggested.size()))));
    download->setDownloadDirectory(QString::fromStdU16String(target.parent_path().u16string()));
    download->setDownloadFileName(QString::fromStdU16String(target.filename().u16string()));
    QObject::connect(download, &QWebEngineDownloadRequest::stateChanged, download,
                     [download] { report(download); });
    download->accept();
}

}  // namespace

void save_downloads_to_download_folder(QWebEngineProfile& profile) {
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &profile, &save);
}

}  // namespace tq::host
