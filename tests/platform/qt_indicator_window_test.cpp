// The Qt popup on a real X11 display (its own Xvfb): the program's status call arrives on another
// thread, as commands do, and the pixels on the screen are checked. Then what the popup does once
// the event loop has ended, as at the program's end.

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../lib/fake_app_handle.h"
#include "../support/private_display.h"
#include "host/qt/gui_thread.h"
#include "lib/indicator_geometry.h"
#include "lib/native_indicator.h"
#include "platform/qt/indicator_window_qt.h"

namespace tq {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

QRgb rgb(platform::Rgb c) { return qRgb(c.r, c.g, c.b); }

class QtIndicatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string display;
        s_xvfb = testing::start_private_xvfb(display, "1280x720x24");
        ASSERT_GT(s_xvfb, 0) << "Xvfb did not start";
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "qt_indicator_test";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
        s_gui_context = new QObject();
        s_window = std::make_shared<platform::qt::QtIndicatorWindow>(
            native_indicator_frame, std::make_shared<host::GuiThread>(s_gui_context));
        use_indicator_window(s_window);
    }
    static void TearDownTestSuite() {
        use_indicator_window(nullptr);
        s_window.reset();
        delete s_gui_context;
        delete s_app;
        testing::stop_child(s_xvfb);
    }

    // Runs the status call on a thread of its own, as the command thread would, while this (the GUI)
    // thread keeps its event loop going.
    std::expected<void, std::string> apply_from_command_thread(const std::string& status) {
        std::expected<void, std::string> result;
        std::atomic<bool> done = false;
        std::thread command([&] {
            result = apply_indicator_status(app, status);
            done = true;
        });
        while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
        command.join();
        return result;
    }

    // Processes events until the screen shows what `ok` looks for; answers the last screenshot.
    QImage screen_until(const std::function<bool(const QImage&)>& ok) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        QImage shot;
        do {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
                QImage::Format_RGB32);
            if (ok(shot)) break;
        } while (std::chrono::steady_clock::now() < deadline);
        return shot;
    }

    testing::FakeAppHandle app;
    static inline pid_t s_xvfb = -1;
    static inline QApplication* s_app = nullptr;
    static inline QObject* s_gui_context = nullptr;
    static inline std::shared_ptr<platform::qt::QtIndicatorWindow> s_window;
};

// On 1280 x 720 the popup's top-left corner is at (490, 518).
constexpr int kLeft = 490;
constexpr int kTop = 518;

QRgb at(const QImage& shot, int x, int y) { return shot.pixel(kLeft + x, kTop + y) & 0xFFFFFF; }

// Every bar column is filled from `top` to `bottom` (exclusive) in `colour`, with background above,
// below and in the gaps between the bars.
void expect_bars(const QImage& shot, int top, int bottom, platform::Rgb colour) {
    const QRgb background = rgb(kIndicatorBackground) & 0xFFFFFF;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE("bar " + std::to_string(i));
        for (int x = 104 + 8 * i; x < 108 + 8 * i; ++x) {
            EXPECT_EQ(at(shot, x, top - 1), background);
            for (int y = top; y < bottom; ++y) {
                EXPECT_EQ(at(shot, x, y), rgb(colour) & 0xFFFFFF) << x << "," << y;
            }
            EXPECT_EQ(at(shot, x, bottom), background);
        }
        if (i < 11) {
            EXPECT_EQ(at(shot, 110 + 8 * i, 63), background);
        }
    }
}

// True when some pixel of the label's area differs from the background: the text is antialiased, so
// only its presence is checked.
bool label_drawn(const QImage& shot, int from_x) {
    const QRgb background = rgb(kIndicatorBackground) & 0xFFFFFF;
    for (int y = 24; y < 44; ++y) {
        for (int x = from_x; x < from_x + 90; ++x) {
            if (at(shot, x, y) != background) return true;
        }
    }
    return false;
}

TEST_F(QtIndicatorTest, PaintsProcessingThenLevelZeroRecordingWithoutTakingTheFocus) {
    ASSERT_TRUE(apply_from_command_thread("processing"));
    set_native_indicator_level(1.0F);  // ignored while processing
    const QRgb violet = rgb(kIndicatorViolet) & 0xFFFFFF;
    QImage shot =
        screen_until([&](const QImage& s) { return at(s, 104, 63) == violet && at(s, 195, 63) == violet; });
    ASSERT_NE(s_window->widget(), nullptr);
    EXPECT_EQ(s_window->widget()->geometry(), QRect(kLeft, kTop, 300, 86));
    EXPECT_EQ(at(shot, 0, 0), rgb(kIndicatorBackground) & 0xFFFFFF);
    EXPECT_EQ(at(shot, 299, 85), rgb(kIndicatorBackground) & 0xFFFFFF);
    EXPECT_EQ(shot.pixel(kLeft - 1, kTop - 1) & 0xFFFFFF, 0u);  // the root outside stays black
    expect_bars(shot, 57, 70, kIndicatorViolet);
    EXPECT_TRUE(label_drawn(shot, indicator_label_x("PROCESSING")));
    EXPECT_EQ(QApplication::activeWindow(), nullptr);

    // "idle" resets the level, so the next show draws 5-pixel green bars until a level arrives.
    ASSERT_TRUE(apply_from_command_thread("idle"));
    EXPECT_FALSE(s_window->widget()->isVisible());
    ASSERT_TRUE(apply_from_command_thread("recording"));
    const QRgb green = rgb(kIndicatorGreen) & 0xFFFFFF;
    shot = screen_until([&](const QImage& s) { return at(s, 104, 63) == green && at(s, 104, 60) != green; });
    expect_bars(shot, 61, 66, kIndicatorGreen);
    EXPECT_TRUE(label_drawn(shot, indicator_label_x("RECORDING")));
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
}

// The hide that follows a cancel comes from a thread of its own, 800 ms later: at a quit it can come
// once the event loop has ended, and after the application object is gone. The popup then does
// nothing and keeps no one waiting. Offscreen, with an application of this test's own.
TEST(QtIndicatorAtTheEnd, CallsAfterTheEventLoopEndedReturnWithoutEffect) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "qt_indicator_test";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QApplication>(argc, argv);
    auto gui_context = std::make_unique<QObject>();
    auto gui = std::make_shared<host::GuiThread>(gui_context.get());
    platform::qt::QtIndicatorWindow popup(native_indicator_frame, gui);

    std::expected<void, std::string> shown;
    std::atomic<bool> done = false;
    std::thread command([&] {
        shown = popup.show_at(10, 20);
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
    command.join();
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_NE(popup.widget(), nullptr);

    // A hide that starts while the loop no longer runs is released when the host closes its GUI
    // thread, whichever of the two comes first; then the application goes.
    std::thread late_hide([&] { popup.hide(); });
    gui->close();
    late_hide.join();
    gui_context.reset();
    application.reset();

    struct After {
        platform::ScreenArea screen{1, 1, 1, 1};
        std::expected<void, std::string> shown;
    };
    auto calls = [&] {
        After after;
        popup.hide();
        popup.repaint();
        after.screen = popup.primary_screen();
        after.shown = popup.show_at(10, 20);
        return after;
    };
    After from_this_thread = calls();
    After from_another_thread;
    std::thread([&] { from_another_thread = calls(); }).join();
    for (const After& after : {from_this_thread, from_another_thread}) {
        EXPECT_EQ(after.screen, platform::ScreenArea{});
        ASSERT_FALSE(after.shown);
        EXPECT_EQ(after.shown.error(), "the indicator was not shown: the program is ending");
    }
}

}  // namespace
}  // namespace tq
