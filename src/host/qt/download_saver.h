#pragma once
// Downloads started by the pages of a profile (a file made in the page and offered through a link
// with a download name) go straight to the user's download folder, under the page's name reduced
// to its base name and never over an existing file; no prompt. The folder is made when missing; a
// download that cannot be saved ends as failed with a line on standard error, and the program goes
// on. GUI thread.

class QWebEngineProfile;

namespace tq::host {

void save_downloads_to_download_folder(QWebEngineProfile& profile);

}  // namespace tq::host
