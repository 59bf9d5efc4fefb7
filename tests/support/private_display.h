#pragma once
// For GUI tests that bring their own desktop: start helper programs with their output discarded, and
// a private Xvfb that picks a free display number itself (-displayfd), so tests never collide.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tq::testing {

// Output goes to /dev/null; other descriptors (a -displayfd pipe) are inherited. -1 on failure.
inline pid_t spawn_quiet(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void stop_child(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Starts Xvfb with one screen of the given size ("1280x720x24") on a free display. Answers its pid
// and sets display to ":N", or answers -1.
inline pid_t start_private_xvfb(std::string& display, const std::string& screen) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    pid_t pid = spawn_quiet(
        {"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", screen, "-nolisten", "tcp"});
    ::close(pipe_fds[1]);
    char number[16] = {};
    const ssize_t length = pid > 0 ? ::read(pipe_fds[0], number, sizeof number - 1) : -1;
    ::close(pipe_fds[0]);
    if (length <= 0) {
        stop_child(pid);
        return -1;
    }
    display = ":" + std::string(number, static_cast<std::size_t>(length));
    while (display.back() == '\n') display.pop_back();
    return pid;
}

}  // namespace tq::testing
