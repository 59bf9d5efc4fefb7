// Where a page's download lands: only the base name of what the page suggests, inside the folder,
// and a free name when the file is already there.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../support/temp_dir.h"
#include "host/qt/download_name.h"

namespace tq::host {
namespace {

TEST(DownloadNameTest, KeepsOnlyTheBaseNameOfTheSuggestion) {
    const std::pair<std::string, std::string> cases[] = {
        {"tallowquill-diagnostics-1712345678901.json", "tallowquill-diagnostics-1712345678901.json"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/cron.d/job", "job"},
        {"..\\..\\startup.bat", "startup.bat"},
        {"folder/", "download"},
        {"..", "download"},
        {"", "download"},
        {"notes \xC3\xA9t\xC3\xA9.txt", "notes \xC3\xA9t\xC3\xA9.txt"},
    };
    for (const auto& [suggested, expected] : cases) {
        SCOPED_TRACE(suggested);
        EXPECT_EQ(download_base_name(suggested), std::filesystem::path(expected));
    }
}

TEST(DownloadNameTest, NumbersTheNameInsteadOfOverwriting) {
    testing::TempDir folder("download-name");
    const auto make = [&](const char* name) { std::ofstream(folder.path() / name) << "old"; };

    EXPECT_EQ(unused_download_path(folder.path(), "report.json"), folder.path() / "report.json");
    make("report.json");
    EXPECT_EQ(unused_download_path(folder.path(), "report.json"), folder.path() / "report (1).json");
    make("report (1).json");
    make("report (2).json");
    EXPECT_EQ(unused_download_path(folder.path(), "report.json"), folder.path() / "report (3).json");

    make("archive.tar.gz");
    EXPECT_EQ(unused_download_path(folder.path(), "archive.tar.gz"), folder.path() / "archive.tar (1).gz");
    make("README");
    EXPECT_EQ(unused_download_path(folder.path(), "README"), folder.path() / "README (1)");

    // A link left where the file would go is not written through.
    std::filesystem::create_symlink("/nonexistent/target", folder.path() / "link.json");
    EXPECT_EQ(unused_download_path(folder.path(), "link.json"), folder.path() / "link (1).json");
}

}  // namespace
}  // namespace tq::host
