// Start at login: the command lines as each system reads them, and the XDG entry on this system.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "../support/file_text.h"
#include "../support/temp_dir.h"
#include "platform/autostart.h"

namespace tq::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

TEST(AutostartCommandLine, DesktopEntryExecQuotesWhatItMust) {
    struct Case {
        std::string executable;
        std::vector<std::string> args;
        std::string exec;
    };
    // Each case maps a path and its arguments to the expected Exec value: a plain path stays bare,
    // while a space or an apostrophe puts it in quotes.
    for (const Case& c : std::vector<Case>{
             {"/usr/bin/tallowquill", {}, "/usr/bin/tallowquill"},
             {"/opt/My Apps/tallowquill", {"--minimized"}, R"("/opt/My Apps/tallowquill" --minimized)"},
             // In quotes: \" \` \$ \\ ; then the string escape doubles every backslash.
             {"/home/o'neil/bin/tq",
              {"say \"hi\"", "$HOME", "a\\b", "100%", ""},
              R"("/home/o'neil/bin/tq" "say \\"hi\\"" "\\$HOME" "a\\\\b" 100%% "")"},
         }) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(desktop_exec_line(c.executable, c.args), c.exec);
    }
    // A newline cannot be written into an Exec value, so the call returns an error instead of a
    // string.
    auto control = desktop_exec_line("/usr/bin/tq", {"line\nbreak"});
    ASSERT_FALSE(control.has_value());
    EXPECT_NE(control.error().find("control character"), std::string::npos);
}

TEST(AutostartCommandLine, RunValueQuotesForCommandLineToArgv) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The executable is always quoted. An argument without spaces or quotes stays bare, even with
    // a trailing backslash (C:\dir\). Backslashes are doubled only before a quote, so a\\"b
    // becomes a\\\\\"b.
    for (const Case& c : std::vector<Case>{
             {{}, R"("C:\Program Files\Tallowquill\tallowquill.exe")"},
             {{"--minimized", "two words", ""},
              R"("C:\Program Files\Tallowquill\tallowquill.exe" --minimized "two words" "")"},
             {{R"(say "hi")", R"(C:\dir\)", R"(a\\"b)"},
              R"("C:\Program Files\Tallowquill\tallowquill.exe" "say \"hi\"" C:\dir\ "a\\\\\"b")"},
             {{R"(C:\my dir\)"}, R"("C:\Program Files\Tallowquill\tallowquill.exe" "C:\my dir\\")"},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(windows_command_line(R"(C:\Program Files\Tallowquill\tallowquill.exe)", c.args), c.line);
    }
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // The old value is saved before it is overwritten, and a null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; every caller passes a string
    // literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(XdgAutostart, TheEntryAppearsAndGoesInTheConfigFolder) {
    tq::testing::TempDir home("tq-autostart");
    const AutostartEntry entry{"com.example.tq", "Tallowquill", "/opt/My Apps/tallowquill", {"--hidden"}};
    struct Case {
        std::optional<std::string> xdg_config_home;
        fs::path folder;
    };
    // With XDG_CONFIG_HOME unset or relative, the folder falls back to HOME/.config/autostart;
    // only an absolute value is used.
    for (const Case& c : {Case{std::nullopt, home.path() / ".config" / "autostart"},
                          Case{"relative/ignored", home.path() / ".config" / "autostart"},
                          Case{(home.path() / "cfg").string(), home.path() / "cfg" / "autostart"}}) {
        SCOPED_TRACE(c.folder.string());
        // These objects live for one iteration only, so each case starts from the same
        // environment.
        ScopedEnv home_env("HOME", home.path().c_str());
        ScopedEnv config_env("XDG_CONFIG_HOME", c.xdg_config_home ? c.xdg_config_home->c_str() : nullptr);
        auto autostart = make_autostart(entry);
        EXPECT_EQ(autostart->is_enabled(), false);
        ASSERT_TRUE(autostart->enable().has_value());
        EXPECT_EQ(autostart->is_enabled(), true);
        EXPECT_TRUE(autostart->enable().has_value()) << "enabling twice is fine";
        const fs::path file = c.folder / "com.example.tq.desktop";
        // The whole file is compared byte for byte, and its Exec line uses the same quoting as
        // desktop_exec_line.
        EXPECT_EQ(
            read_file(file),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tallowquill\nComment=Starts Tallowquill at "
            "login\nExec=\"/opt/My Apps/tallowquill\" --hidden\nTerminal=false\nStartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
        ASSERT_TRUE(autostart->disable().has_value());
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(autostart->is_enabled(), false);
        EXPECT_TRUE(autostart->disable().has_value()) << "disabling twice is fine";
    }

    // Both variables stay unset until the test ends, so enabling has no folder to write to.
    ScopedEnv no_home("HOME", nullptr);
    ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
    auto homeless = make_autostart(entry)->enable();
    ASSERT_FALSE(homeless.has_value());
    EXPECT_NE(homeless.error().find("neither XDG_CONFIG_HOME nor HOME"), std::string::npos);
}

TEST(XdgAutostart, TheRunningExecutableIsKnown) {
    const fs::path self = current_executable();
    EXPECT_TRUE(self.is_absolute()) << self;
    // The binary running the tests is named platform_tests, so it must be the one reported.
    EXPECT_EQ(self.filename(), "platform_tests");
}

}  // namespace
}  // namespace tq::platform
