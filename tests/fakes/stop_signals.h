#pragma once
// For the stand-in executables: SIGTERM and SIGINT end them through a sigwait in main.

#include <pthread.h>

#include <csignal>

namespace tq::fakes {

// Blocks SIGTERM and SIGINT in the calling thread; threads started afterwards inherit the mask, so
// only a sigwait on the answered set sees them. Call it before any serving thread starts.
inline sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    return stop_signals;
}

}  // namespace tq::fakes
