#include "platform/app_data_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::wstring lowered(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

TEST(UserDataBaseDir, IsTheExistingRoamingAppDataFolder) {
    const auto base = tq::platform::user_data_base_dir();
    ASSERT_TRUE(base.has_value());

    EXPECT_TRUE(base->is_absolute()) << base->string();
    // Windows and Wine spell the case differently across versions; the folder names are what matter.
    EXPECT_TRUE(lowered(base->native()).ends_with(L"\\appdata\\roaming")) << base->string();
    EXPECT_TRUE(fs::is_directory(*base)) << base->string();
}

TEST(UserDataBaseDir, TakesTheApplicationFolderAndItsFiles) {
    const auto base = tq::platform::user_data_base_dir();
    ASSERT_TRUE(base.has_value());
    const fs::path app_dir = *base / "com.pell.tallowquill";

    std::error_code error;
    const bool created = fs::create_directories(app_dir, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_TRUE(fs::is_directory(app_dir)) << app_dir.string();

    // The start-up log is appended in this folder, so a file must be writable there.
    const fs::path probe = app_dir / "app_data_dir_test.probe";
    {
        std::ofstream out(probe, std::ios::app);
        out << "probe\n";
        EXPECT_TRUE(out.good()) << probe.string();
    }
    EXPECT_TRUE(fs::remove(probe, error)) << error.message();

    // A folder that was there before belongs to an installed copy of the program: leave it alone.
    if (created) {
        EXPECT_TRUE(fs::remove(app_dir, error)) << error.message();
    }
}

}  // namespace
