#pragma once
// Downloads started by the program's own pages (a file made in the page and offered through a link
// with a download name) go straight to the user's download folder, under the page's name reduced
// to its base name and never over an existing file; no prompt. The folder is made when missing; a
// download that cannot be saved ends as failed with a line on standard error, and the program goes
// on. Any other download is refused, with a line on standard error. GUI thread.

class QUrl;
class QWebEngineProfile;

namespace tq::host {

struct BuildSettings;

// Whether a download's address belongs to the program's own documents: one of their addresses
// (is_own_url), or a file they made (a blob: address of their origin). build outlives the profile.
[[nodiscard]] bool is_own_download(const QUrl& url, const BuildSettings& build);

void save_downloads_to_download_folder(QWebEngineProfile& profile, const BuildSettings& build);

}  // namespace tq::host
