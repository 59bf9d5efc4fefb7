// Start at login in the per-user Run key, read back with the registry's own calls.

#include "platform/autostart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/atomic_file.h"

namespace {

// The per-user Run key under HKEY_CURRENT_USER, read here with the registry's own calls and not
// through the autostart object, so the test checks what the registry holds.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value's data, or nothing when the value is absent.
std::optional<std::wstring> run_value(const std::wstring& name) {
    // RegGetValueW takes the buffer size in bytes, hence sizeof data (2048 bytes) rather than the
    // element count. Any failure, an absent value among them, gives nullopt.
    wchar_t data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_ANY, &type, data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // RRF_RT_ANY accepts every type, so the type is checked after the read. EXPECT is used because
    // ASSERT can only be used in functions returning void.
    EXPECT_EQ(type, DWORD{REG_SZ});
    return std::wstring(data);
}

TEST(RunKeyAutostart, TheValueAppearsWithTheQuotedPathAndGoes) {
    // The process id in the value name keeps concurrent runs from writing the same Run value.
    const std::string product = "Tallowquill Test " + std::to_string(GetCurrentProcessId());
    const std::wstring value(product.begin(), product.end());
    auto autostart = tq::platform::make_autostart(
        {"com.example.tq", product, LR"(C:\Program Files\Tallowquill\tallowquill.exe)", {"--minimized"}});

    EXPECT_EQ(autostart->is_enabled(), false);
    EXPECT_TRUE(autostart->disable().has_value()) << "nothing to remove is no error";
    ASSERT_TRUE(autostart->enable().has_value());
    EXPECT_EQ(autostart->is_enabled(), true);
    // The path contains spaces, so it is quoted, and the arguments follow it after a space.
    EXPECT_EQ(run_value(value), LR"("C:\Program Files\Tallowquill\tallowquill.exe" --minimized)");
    ASSERT_TRUE(autostart->disable().has_value());
    EXPECT_EQ(run_value(value), std::nullopt);
    EXPECT_EQ(autostart->is_enabled(), false);
}

TEST(RunKeyAutostart, TheRunningExecutableIsKnown) {
    const auto self = tq::platform::current_executable();
    EXPECT_TRUE(self.is_absolute()) << self.string();
    EXPECT_EQ(self.filename(), "platform_windows_tests.exe");
}

TEST(AtomicFileWindows, ReplacesAWholeFileAndLeavesNoTemporaryOne) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("tq-atomic-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "settings.json";
    ASSERT_TRUE(tq::platform::replace_file_contents(file, "first").has_value());
    ASSERT_TRUE(tq::platform::replace_file_contents(file, "second, longer").has_value());
    // Fourteen is the length of "second, longer". Appending would give 19 bytes, so the second
    // write replaced the first.
    EXPECT_EQ(std::filesystem::file_size(file), 14u);
    std::filesystem::create_directories(folder / "dir.json");
    // A directory at the target path makes the replace fail, and the error text names the
    // replacing step.
    auto refused = tq::platform::replace_file_contents(folder / "dir.json", "x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("replacing the file: "), std::string::npos) << refused.error();
    // Only settings.json and dir.json remain, so neither the successful writes nor the refused one
    // left a temporary file behind.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
    std::filesystem::remove_all(folder);
}

}  // namespace
