// The tray icon on a real X11 desktop: a private Xvfb with trayer as the tray host. Clicks are sent
// with xdotool, as a user's would arrive.

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/qt/tray_icon.h"
#include "host_test_support.h"
#include "../support/private_display.h"

namespace tq::host::test {
namespace {

using tq::testing::spawn_quiet;
using tq::testing::stop_child;

bool xdotool(const std::string& arguments) { return std::system(("xdotool " + arguments).c_str()) == 0; }

// The first line a shell command prints, or empty.
std::string command_output(const std::string& command) {
    FILE* out = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (out == nullptr) return {};
    char line[64] = {};
    std::string text = std::fgets(line, sizeof line, out) != nullptr ? line : "";
    ::pclose(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::uint8_t> png_of(const QColor& colour) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

class TrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::system("command -v Xvfb trayer xdotool >/dev/null") != 0) return;
        std::string display;
        s_xvfb = tq::testing::start_private_xvfb(display, "1024x768x24");
        ASSERT_GT(s_xvfb, 0) << "Xvfb did not start";
        ::setenv("DISPLAY", display.c_str(), 1);
        s_trayer = spawn_quiet(
            {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32"});
    }
    static void TearDownTestSuite() {
        shut_down_shared_app();  // before its display goes
        stop_child(s_trayer);
        stop_child(s_xvfb);
    }
    void SetUp() override {
        if (s_xvfb <= 0) GTEST_SKIP() << "needs Xvfb, trayer and xdotool";
    }

    static inline pid_t s_xvfb = -1;
    static inline pid_t s_trayer = -1;
};

TEST_F(TrayTest, ClicksReachTheHandlerAndALeftClickOpensTheMenuToo) {
    QtApp& app = shared_app("xcb");
    ASSERT_TRUE(app.run_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kPatience))
        << "no tray host";

    auto clicks = std::make_shared<std::vector<TrayIconEvent>>();
    auto items = std::make_shared<std::vector<std::string>>();
    TrayConfig config;
    config.id = "tallowquill";
    config.icon_png = png_of(QColor(139, 92, 246));
    config.menu = {{"quit", "Quit Tallowquill", true, std::nullopt},
                   {"show", "Control Center", true, std::nullopt}};
    config.on_menu_event = [items](const std::string& id) { items->push_back(id); };
    config.on_tray_icon_event = [clicks](const TrayIconEvent& event) { clicks->push_back(event); };
    auto built = app.build_tray(std::move(config));
    ASSERT_TRUE(built.has_value()) << built.error();
    QtTrayIcon* tray = app.trays().back().get();
    QMenu* menu = tray->menu();
    // The icon's own window inside the tray host (Qt reports no useful position for it): the window
    // titled like the application that has a class (Qt's hidden leader window has none). Qt may
    // replace that window while the tray host settles, so it is looked up for every click.
    auto icon_window = [] {
        return command_output("xwininfo -root -tree | awk '/\"Tallowquill\": \\(\"/ { print $1; exit }'");
    };
    auto icon_widget = []() -> QWidget* {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (QByteArray(widget->metaObject()->className()) == "QSystemTrayIconSys") return widget;
        }
        return nullptr;
    };
    ASSERT_TRUE(app.run_until([&] { return !icon_window().empty(); }, kPatience))
        << "the icon was not embedded";
    // A press counts only once Qt has seen the pointer enter the icon, so the pointer comes from
    // elsewhere. (Separate runs of xdotool: chained after --window, the click would be a synthetic
    // event, which Qt ignores.)
    auto click_icon = [&](int button) {
        return xdotool("mousemove --sync 500 300") &&
               xdotool("mousemove --sync --window " + icon_window() + " 11 11") &&
               app.run_until([&] { return icon_widget() != nullptr && icon_widget()->underMouse(); },
                             kPatience) &&
               xdotool("click " + std::to_string(button));
    };

    // Left button: the handler hears a left click, and the menu opens as well.
    ASSERT_TRUE(click_icon(1));
    ASSERT_TRUE(app.run_until([&] { return !clicks->empty() && menu->isVisible(); }, kPatience))
        << clicks->size() << " clicks, menu visible: " << menu->isVisible();
    EXPECT_EQ(clicks->front().kind, TrayEventKind::Click);
    EXPECT_EQ(clicks->front().button, MouseButton::Left);
    EXPECT_EQ(clicks->front().state, ButtonState::Up);

    // Choosing an item hands its id to the menu handler.
    QAction* show = menu->actions().at(1);
    const QPoint item = menu->mapToGlobal(menu->actionGeometry(show).center());
    ASSERT_TRUE(
        xdotool("mousemove " + std::to_string(item.x()) + " " + std::to_string(item.y()) + " click 1"));
    ASSERT_TRUE(app.run_until([&] { return !items->empty() && !menu->isVisible(); }, kPatience));
    EXPECT_EQ(*items, std::vector<std::string>{"show"});

    // Right button: a right click, and the menu opens as usual.
    ASSERT_TRUE(click_icon(3));
    ASSERT_TRUE(app.run_until([&] { return clicks->size() == 2 && menu->isVisible(); }, kPatience));
    EXPECT_EQ(clicks->back().button, MouseButton::Right);
    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(app.run_until([&] { return !menu->isVisible(); }, kPatience));

    // Middle button: only the event.
    ASSERT_TRUE(click_icon(2));
    ASSERT_TRUE(app.run_until([&] { return clicks->size() == 3; }, kPatience));
    EXPECT_EQ(clicks->back().button, MouseButton::Middle);
    EXPECT_FALSE(menu->isVisible());

    // A new image that does not decode is refused with the decoder's reason.
    auto refused = built.value()->set_icon_png({1, 2, 3});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("the PNG image cannot be decoded: ")) << refused.error();
    EXPECT_TRUE(built.value()->set_icon_png(png_of(QColor(239, 68, 68))).has_value());
}

}  // namespace
}  // namespace tq::host::test
