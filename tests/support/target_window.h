#pragma once
// For desktop tests on a private X11 display: waiting while the GUI thread keeps serving events (the
// clipboard lives there), and a window of another program with one line edit whose text the test
// reads back from the file the program keeps.

#include <QApplication>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/desktop.h"
#include "private_display.h"

namespace tq::testing {

// Pumps the GUI thread's events until the condition holds or the patience runs out.
inline bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct TargetWindow {
    std::string title;
    std::filesystem::path file;
    pid_t pid = -1;
    platform::WindowHandle window = 0;

    // What the window's line edit holds now (the file's first line is the window id).
    [[nodiscard]] std::string text() const {
        std::ifstream in(file);
        std::string id;
        std::getline(in, id);
        std::stringstream rest;
        rest << in.rdbuf();
        return rest.str();
    }
};

// Starts `program` (the test target window) titled `title`, keeping its state in `file`, and waits
// until it is shown and, when `to_front`, in front. Fails the test (fatally) otherwise.
inline void start_target_window(TargetWindow& target, const std::string& program, const std::string& title,
                                const std::filesystem::path& file, bool to_front,
                                std::chrono::milliseconds patience) {
    target.title = title;
    target.file = file;
    target.pid = spawn_quiet({program, title, file.string()});
    ASSERT_GT(target.pid, 0);
    ASSERT_TRUE(pump_until(
        [&] {
            std::ifstream in(target.file);
            return static_cast<bool>(in >> target.window) && target.window != 0;
        },
        patience))
        << title << " did not start";
    if (!to_front) return;
    // The window manager gives a new window the focus, but on a loaded machine openbox sometimes
    // declines (its focus-stealing guard); then the window is asked to the front, as a user would click.
    const auto in_front = [&] { return platform::desktop().foreground_window() == target.window; };
    if (!pump_until(in_front, std::chrono::seconds(3)))
        (void)platform::desktop().set_foreground_window(target.window);
    ASSERT_TRUE(pump_until(in_front, patience)) << title << " did not come to the front";
}

}  // namespace tq::testing
