#include "host/qt/termination_signals.h"

#include <QObject>

#ifndef _WIN32
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#endif

namespace tq::host {

#ifdef _WIN32

void quit_on_termination_signals(QObject*, std::function<void()>) {}

#else

namespace {

// The writing end of the socket pair: a signal handler may only do async-signal-safe work, so it
// writes one byte and the GUI thread's notifier does the rest.
int g_signal_write_fd = -1;

void on_signal(int signal_number) {
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    if (g_signal_write_fd >= 0) (void)::write(g_signal_write_fd, &byte, 1);
    errno = saved_errno;
}

}  // namespace

void quit_on_termination_signals(QObject* context, std::function<void()> quit) {
    int fds[2];
    if (g_signal_write_fd >= 0) return;  // once per process
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        std::fprintf(stderr, "[TQ] termination signals: no socket pair (%s); they end the program at once\n",
                     std::strerror(errno));
        return;
    }
    g_signal_write_fd = fds[0];
    auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [read_fd = fds[1], quit = std::move(quit)] {
        unsigned char bytes[16];
        while (::read(read_fd, bytes, sizeof bytes) > 0) {
        }
        quit();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
}

#endif

}  // namespace tq::host
