/*
 * Tests the start-up helpers: how prepare_webview_environment sets the WebView2 variables with and
 * without APPDATA, the order in which register_plugins adds plugins to a host::Builder, and
 * build_context_on_thread's stack size and exit code. The fixture clears the three variables
 * before each test, so each case starts from an empty environment.
 */
#include "app/run_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "host/plugins.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

class WebviewEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
        unsetenv("WEBVIEW2_USER_DATA_FOLDER");
        unsetenv("APPDATA");
        // The folder name carries the process id, so concurrent test processes get separate
        // folders; it is removed first in case an earlier run left it.
        m_dir = fs::temp_directory_path() / ("tq-env-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
    }
    void TearDown() override {
        // Only APPDATA is unset here; the WebView2 variables that the function sets are cleared by
        // the next SetUp.
        unsetenv("APPDATA");
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
};

TEST_F(WebviewEnvironment, WithoutAppDataOnlyTheBrowserArgumentsAreSet) {
    ASSERT_TRUE(prepare_webview_environment());
    EXPECT_STREQ(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), "--disable-gpu");
    EXPECT_EQ(std::getenv("WEBVIEW2_USER_DATA_FOLDER"), nullptr);
}

TEST_F(WebviewEnvironment, WithAppDataTheDataFolderIsCreatedAndSet) {
    setenv("APPDATA", m_dir.c_str(), 1);
    ASSERT_TRUE(prepare_webview_environment());
    fs::path expected = m_dir / "com.pell.tallowquill" / "WebView2";
    ASSERT_NE(std::getenv("WEBVIEW2_USER_DATA_FOLDER"), nullptr);
    EXPECT_EQ(fs::path(std::getenv("WEBVIEW2_USER_DATA_FOLDER")), expected);
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(WebviewEnvironment, DataFolderIsSetEvenWhenItCannotBeCreated) {
    // A plain file where a parent folder should be: creating the folder fails.
    fs::create_directories(m_dir);
    { std::ofstream(m_dir / "com.pell.tallowquill") << "in the way"; }
    setenv("APPDATA", m_dir.c_str(), 1);
    // Preparation still reports success when creating the folder fails.
    ASSERT_TRUE(prepare_webview_environment());
    ASSERT_NE(std::getenv("WEBVIEW2_USER_DATA_FOLDER"), nullptr);
    EXPECT_EQ(fs::path(std::getenv("WEBVIEW2_USER_DATA_FOLDER")),
              m_dir / "com.pell.tallowquill" / "WebView2");
}

TEST(StartUp, PluginsAreRegisteredInOrder) {
    int argc = 1;
    char name[] = "tallowquill";
    char* argv[] = {name, nullptr};
    host::Builder builder(argc, argv);
    register_plugins(builder);
    EXPECT_EQ(builder.plugin_names(),
              (std::vector<std::string>{"single-instance", "global-shortcut", "store", "autostart", "updater",
                                        "notification", "opener"}));
}

TEST(StartUp, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
    // The lambda measures the stack of the thread it runs on and passes the size back through
    // product_name, the only value the Context carries out.
    host::Context context = build_context_on_thread([] {
        pthread_attr_t attr;
        size_t stack = 0;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        host::Context c;
        c.product_name = std::to_string(stack);
        return c;
    });
    // 8 × 1024 × 1024 = 8388608 bytes is the lower bound.
    EXPECT_GE(std::stoul(context.product_name), 8u * 1024u * 1024u);
}

TEST(StartUpDeathTest, FailedContextBuildEndsWithCode101) {
    // The throwing build must end the process with code 101 and write the thrown message to
    // standard error.
    EXPECT_EXIT(
        (void)build_context_on_thread([]() -> host::Context { throw std::runtime_error("broken table"); }),
        ::testing::ExitedWithCode(101), "building the packaged application context failed: broken table");
}

}  // namespace
}  // namespace tq
