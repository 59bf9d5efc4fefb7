// Preloaded into the program by tests/e2e/display-loss.sh (LD_PRELOAD): makes two releases of one
// PulseAudio threaded main loop overlap on every run, as they do now and then when the display and
// the sound server go away together. A stop on another thread waits (at most 3 s) until the main
// thread has begun a stop of its own; the main thread's then waits 300 ms, time enough for the
// other release to finish. The real function runs afterwards, unchanged.

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

struct pa_threaded_mainloop;

namespace {

using namespace std::chrono_literals;
using StopFunction = void (*)(pa_threaded_mainloop*);

std::atomic<bool> g_main_thread_stopping{false};

bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void pa_threaded_mainloop_stop(pa_threaded_mainloop* loop) {
    static const auto real = reinterpret_cast<StopFunction>(::dlsym(RTLD_NEXT, "pa_threaded_mainloop_stop"));
    if (on_main_thread()) {
        g_main_thread_stopping = true;
        std::this_thread::sleep_for(300ms);
    } else {
        const auto limit = std::chrono::steady_clock::now() + 3s;
        while (!g_main_thread_stopping && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (real != nullptr) real(loop);
}
