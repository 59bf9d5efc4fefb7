// The Qt popup on a real X11 display (its own Xvfb): the program's status call arrives on another
// thread, as commands do, and the pixels on the screen are checked.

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
#include "lib/indicator_geometry.h"
#include "lib/native_indicator.h"
#include "platform/qt/indicator_window_qt.h"
#include "../support/private_display.h"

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
        s_window = std::make_shared<platform::qt::QtIndicatorWindow>(native_indicator_frame);
        use_indicator_window(s_window);
    }
    static void TearDownTestSuite() {
        use_indicator_window(nullptr);
        s_window.reset();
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

}  // namespace
}  // namespace tq
