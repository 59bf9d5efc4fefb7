#include "host/qt/exit_at_once.h"

#include <cstdlib>  // first: it tells which C library this is

#include <mutex>
#include <utility>

#if defined(__GLIBC__)
#include <stdlib.h>

#include <cstdio>
#endif

namespace tq::host {

namespace {

std::mutex g_work_mutex;
std::function<void()> g_work_before_end;

}  // namespace

void before_ending_at_once(std::function<void()> work) {
    std::lock_guard lock(g_work_mutex);
    g_work_before_end = std::move(work);
}

#if defined(__GLIBC__)

namespace {

void end_now(int status, void* /*unused*/) {
    std::function<void()> work;
    {
        std::lock_guard lock(g_work_mutex);
        work = g_work_before_end;
    }
    if (work) work();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

void end_at_once_on_exit() {
    // on_exit (not atexit): the handler learns the status that exit() was given. Handlers run in the
    // reverse order of their registration. Qt Multimedia's device list, which owns the PulseAudio
    // engine, is a global of that library whose teardown was registered when it was loaded, before
    // main; this one, registered later, runs first.
    static std::once_flag registered;
    std::call_once(registered, [] {
        if (::on_exit(end_now, nullptr) != 0) {
            std::fprintf(stderr, "[TQ] cannot register the exit handler; exit() runs the full teardown\n");
        }
    });
}

#else

void end_at_once_on_exit() {}

#endif

}  // namespace tq::host
