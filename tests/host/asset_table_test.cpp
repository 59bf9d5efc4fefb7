// The asset table from packing to serving: every fixture file comes back byte for byte from the
// generated table, the packer rewrites its output only when the content changes, and the lookup
// and MIME rules that the scheme handler serves by; where the pages load from and which documents
// count as the program's own, packaged and in a development build (by address, by the pattern the
// page scripts are picked with, for downloads and for navigations).

#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <unistd.h>

#include "host/asset_table.h"
#include "host/qt/asset_scheme.h"
#include "host/qt/asset_store.h"
#include "host/qt/download_saver.h"
#include "host/qt/web_page.h"

namespace tq::host {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

TEST(AssetTableTest, EveryFixtureFileComesBackFromTheTable) {
    const fs::path fixtures = TQ_HOST_FIXTURES;
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(fixtures)) {
        if (entry.is_regular_file())
            on_disk.insert("/" + entry.path().lexically_relative(fixtures).generic_string());
    }
    std::set<std::string> in_table;
    for (const Asset& asset : embedded_assets()) {
        SCOPED_TRACE(asset.path);
        in_table.insert(asset.path);
        auto bytes = decompress_asset(asset);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(*bytes, read(fixtures / std::string(asset.path).substr(1)));
    }
    EXPECT_EQ(in_table, on_disk);
    EXPECT_TRUE(in_table.contains("/assets/with space.txt"));
    EXPECT_TRUE(in_table.contains("/empty.txt"));
}

TEST(AssetTableTest, LookupMimeTypesAndDamagedData) {
    auto assets = embedded_assets();
    ASSERT_NE(find_asset(assets, "/"), nullptr);
    EXPECT_STREQ(find_asset(assets, "/")->path, "/index.html");
    EXPECT_EQ(find_asset(assets, "/assets/missing.js"), nullptr);
    EXPECT_EQ(find_asset(assets, "/ASSETS/APP.JS"), nullptr) << "paths are case-sensitive";

    const std::pair<const char*, const char*> types[] = {
        {"/index.html", "text/html"},
        {"/assets/index-DC2d_SYx.js", "text/javascript"},
        {"/a.CSS", "text/css"},
        {"/tallowquill.svg", "image/svg+xml"},
        {"/x.png", "image/png"},
        {"/m.json", "application/json"},
        {"/favicon.ico", "image/x-icon"},
        {"/f.woff2", "font/woff2"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : types) EXPECT_EQ(mime_type_for(path), type) << path;

    const unsigned char damaged[] = {0x1b, 0xff, 0xff, 0xff, 0x00};
    auto bytes = decompress_asset(Asset{"/damaged.js", damaged, sizeof damaged});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_TRUE(bytes.error().starts_with("/damaged.js: ")) << bytes.error();
}

TEST(AssetPackTest, RewritesItsOutputOnlyWhenTheContentChanges) {
    const fs::path root = fs::temp_directory_path() / ("tq-asset-pack-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path folder = root / "dist";
    const fs::path output = root / "out" / "table.cpp";
    write(folder / "index.html", "<p>one</p>");
    auto pack = [&](const fs::path& from) {
        return std::system(
            (std::string(TQ_ASSET_PACK) + " '" + from.string() + "' '" + output.string() + "'").c_str());
    };

    ASSERT_EQ(pack(folder), 0);
    const std::string first = read(output);
    EXPECT_NE(first.find("\"/index.html\""), std::string::npos);
    const auto stamp = fs::last_write_time(output);
    fs::last_write_time(output, stamp - std::chrono::hours(1));

    ASSERT_EQ(pack(folder), 0);
    EXPECT_EQ(fs::last_write_time(output), stamp - std::chrono::hours(1))
        << "unchanged content is not rewritten";

    write(folder / "index.html", "<p>two</p>");
    ASSERT_EQ(pack(folder), 0);
    EXPECT_NE(read(output), first);
    EXPECT_NE(fs::last_write_time(output), stamp - std::chrono::hours(1));

    ASSERT_EQ(pack(root / "no-such-folder"), 0);
    EXPECT_NE(read(output).find("return {};"), std::string::npos) << "a missing folder gives an empty table";
    fs::remove_all(root);
}

TEST(OwnPagesTest, ADevelopmentBuildLoadsFromItsServerAndTrustsExactlyThatOrigin) {
    const BuildSettings packaged{"../dist", "http://localhost:1420", false};
    const BuildSettings development{"../dist", "http://localhost:1420", true};
    EXPECT_EQ(page_url(packaged, "index.html"), QUrl("tallowquill://localhost/index.html"));
    EXPECT_EQ(page_url(development, "index.html"), QUrl("http://localhost:1420/index.html"));
    EXPECT_EQ(page_url(development, "/index.html"), QUrl("http://localhost:1420/index.html"));

    struct Case {
        const char* url;
        bool own_when_packaged;
        bool own_in_development;
    };
    const Case cases[] = {
        {"tallowquill://localhost/index.html", true, true},
        {"tallowquill://elsewhere/index.html", false, false},
        {"http://localhost:1420/index.html", false, true},
        {"http://localhost:1420/", false, true},
        {"http://localhost:1421/index.html", false, false},
        {"http://localhost/index.html", false, false},
        {"https://localhost:1420/index.html", false, false},
        {"http://127.0.0.1:1420/index.html", false, false},
        {"http://localhost.example:1420/index.html", false, false},
        {"ws://localhost:1420/", false, false},
        {"data:text/html,<p>inline</p>", false, false},
        {"", false, false},
        {"TALLOWQUILL://LOCALHOST/index.html", true, true},
        {"tallowquill://localhost.example/index.html", false, false},
        {"http://localhost:1420@evil.example/", false, false},
        {"http://localhost:14200/", false, false},
        {"http://evil.example/?tallowquill://localhost/", false, false},
    };
    // The page scripts are picked by a pattern over the address as the engine writes it.
    auto matches = [](const BuildSettings& build, const QUrl& url) {
        const QRegularExpression pattern(own_document_pattern(build),
                                         QRegularExpression::CaseInsensitiveOption);
        EXPECT_TRUE(pattern.isValid()) << pattern.pattern().toStdString();
        return pattern.match(url.toString(QUrl::FullyEncoded)).hasMatch();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_own_url(QUrl(c.url), packaged), c.own_when_packaged);
        EXPECT_EQ(is_own_url(QUrl(c.url), development), c.own_in_development);
        EXPECT_EQ(matches(packaged, QUrl(c.url)), c.own_when_packaged);
        EXPECT_EQ(matches(development, QUrl(c.url)), c.own_in_development);
        // A file made by a document has a blob: address of that document's origin.
        const QUrl blob(QString("blob:") +
                        QUrl(c.url).adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString() +
                        "/7f3c9a1e-2b44-4c1d-9d0e-5a8b6c2f1e00");
        EXPECT_EQ(is_own_download(blob, packaged), c.own_when_packaged) << blob.toString().toStdString();
        EXPECT_EQ(is_own_download(blob, development), c.own_in_development) << blob.toString().toStdString();
    }
    const BuildSettings on_port_80{"../dist", "http://localhost", true};
    EXPECT_TRUE(matches(on_port_80, QUrl("http://localhost/index.html")));
    EXPECT_TRUE(matches(on_port_80, QUrl("http://localhost:80/index.html")));
    EXPECT_FALSE(matches(on_port_80, QUrl("http://localhost:8080/index.html")));
    for (const char* download : {"data:application/json,{}", "blob:null/7f3c9a1e",
                                 "http://127.0.0.1:8000/file.json", "blob:http://127.0.0.1:8000/7f3c9a1e"}) {
        EXPECT_FALSE(is_own_download(QUrl(download), packaged)) << download;
    }
}

TEST(OwnPagesTest, AWindowNavigatesOnlyToTheProgramsOwnPages) {
    using Type = QWebEnginePage::NavigationType;
    const BuildSettings packaged{"../dist", "http://localhost:1420", false};
    const BuildSettings development{"../dist", "http://localhost:1420", true};
    struct Case {
        const char* url;
        Type type;
        NavigationVerdict packaged;
        NavigationVerdict development;
    };
    constexpr auto Load = NavigationVerdict::Load;
    constexpr auto Outside = NavigationVerdict::OpenOutside;
    constexpr auto Drop = NavigationVerdict::Drop;
    const Case cases[] = {
        {"tallowquill://localhost/index.html", QWebEnginePage::NavigationTypeLinkClicked, Load, Load},
        {"tallowquill://localhost/index.html", QWebEnginePage::NavigationTypeReload, Load, Load},
        {"tallowquill://localhost/index.html", QWebEnginePage::NavigationTypeBackForward, Load, Load},
        {"http://localhost:1420/index.html", QWebEnginePage::NavigationTypeOther, Outside, Load},
        {"http://127.0.0.1:8000/", QWebEnginePage::NavigationTypeLinkClicked, Outside, Outside},
        {"https://example.com/page?q=1", QWebEnginePage::NavigationTypeFormSubmitted, Outside, Outside},
        {"http://127.0.0.1:8000/", QWebEnginePage::NavigationTypeRedirect, Outside, Outside},
        {"http://127.0.0.1:8000/", QWebEnginePage::NavigationTypeBackForward, Outside, Outside},
        {"file:///etc/passwd", QWebEnginePage::NavigationTypeLinkClicked, Drop, Drop},
        {"data:text/html,<p>inline</p>", QWebEnginePage::NavigationTypeOther, Drop, Drop},
        {"about:blank", QWebEnginePage::NavigationTypeOther, Drop, Drop},
        {"mailto:someone@example.com", QWebEnginePage::NavigationTypeLinkClicked, Drop, Drop},
        {"tallowquill://elsewhere/index.html", QWebEnginePage::NavigationTypeReload, Drop, Drop},
        // A load the program starts itself.
        {"http://127.0.0.1:8000/", QWebEnginePage::NavigationTypeTyped, Load, Load},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(int(c.type)));
        EXPECT_EQ(navigation_verdict(QUrl(c.url), c.type, true, packaged), c.packaged);
        EXPECT_EQ(navigation_verdict(QUrl(c.url), c.type, true, development), c.development);
        EXPECT_EQ(navigation_verdict(QUrl(c.url), c.type, false, packaged), Load)
            << "a frame inside the page";
    }
}

}  // namespace
}  // namespace tq::host
