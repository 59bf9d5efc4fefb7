/*
 * Checks that the host context carries the packaged product constants, a single hidden main
 * window, build paths, bundle icons, permissions and the caller's asset table. It also checks that
 * the updater plugin settings serialize exactly, with their template placeholders left unexpanded.
 * One branch depends on dev_server_url(), so the same test holds in both packaged and development
 * builds.
 */
#include "lib/app_context.h"

#include <gtest/gtest.h>

#include "common/build_settings.h"

namespace tq {
namespace {

TEST(AppContext, HoldsThePackagedConstants) {
    static const unsigned char kIndex[] = {1, 2, 3};
    // The context must refer to this array itself rather than to a copy; the pointer comparison at
    // the end of the test enforces that.
    const host::Asset assets[] = {{"/index.html", kIndex, sizeof kIndex}};
    host::Context context = app_context_thread(assets);

    EXPECT_EQ(context.product_name, "Tallowquill");
    EXPECT_EQ(context.version, "0.1.92");
    EXPECT_EQ(context.identifier, "com.pell.tallowquill");
    ASSERT_EQ(context.windows.size(), 1u);
    const host::WindowConfig& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Tallowquill");
    EXPECT_EQ(main.width, 900.0);
    EXPECT_EQ(main.height, 560.0);
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(context.build.frontend_dist, "../dist");
    // An empty dev_server_url() means a packaged build: the default local address is still
    // recorded but development stays off. Otherwise the context mirrors that URL and development
    // is on.
    if (dev_server_url().empty()) {
        EXPECT_EQ(context.build.dev_url, "http://localhost:1420");
        EXPECT_FALSE(context.build.development) << "a packaged build serves its own pages";
    } else {
        EXPECT_EQ(context.build.dev_url, dev_server_url());
        EXPECT_TRUE(context.build.development);
    }
    EXPECT_EQ(context.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(context.package.name, "Tallowquill");
    EXPECT_EQ(context.package.version, "0.1.92");
    EXPECT_EQ(context.package.crate_name, "tallowquill");
    // The exact count is pinned, so adding or dropping a single permission fails here.
    EXPECT_EQ(context.permissions.allowed.size(), 140u);
    // 16 × 16 × 4 = 1024 bytes is the required length of the raw default icon buffer.
    EXPECT_EQ(context.default_window_icon.size(), 16u * 16u * 4u);
    ASSERT_EQ(context.assets.size(), 1u);
    EXPECT_EQ(context.assets.data(), assets);
}

TEST(AppContext, UpdaterSettingsKeepThePlaceholdersLiteral) {
    // An empty asset list is enough here because only the plugin settings are read.
    host::Context context = build_app_context({});
    const std::string path = "/tallowquill/update/{{target}}/{{arch}}/{{current_version}}";
    const std::string endpoint = context.plugins["updater"]["endpoints"][0].get<std::string>();
    // The host part is a build setting: https and a bare host, nothing more.
    ASSERT_TRUE(endpoint.starts_with("https://")) << endpoint;
    ASSERT_TRUE(endpoint.ends_with(path)) << endpoint;
    EXPECT_EQ(endpoint.find('/', 8), endpoint.size() - path.size()) << endpoint;

    // So is the key: the placeholder in a build without one (a test build carries its test key).
    const std::string pubkey = context.plugins["updater"]["pubkey"].get<std::string>();
    EXPECT_FALSE(pubkey.empty());
    // nlohmann::json's default object keeps keys sorted, which gives the order active, dialog,
    // endpoints, pubkey. The exact text also proves that no other key is present.
    EXPECT_EQ(context.plugins.dump(), R"({"updater":{"active":false,"dialog":false,"endpoints":[")" +
                                          endpoint + R"("],"pubkey":")" + pubkey + R"("}})");
}

}  // namespace
}  // namespace tq
