#pragma once
// Hands work to the GUI thread. run_blocking() waits for it (and runs it directly when already on
// the GUI thread); post() queues it and returns. Both keep the order in which they were called.
// After close() nothing runs any more: waiting callers are released with false and new work is
// dropped, so no thread is left waiting on a GUI thread that has stopped. It is the GUI-thread
// runner that the platform layer's GUI code is given (platform/gui_runner.h).

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/gui_runner.h"

class QObject;

namespace tq::host {

class GuiThread final : public platform::GuiRunner {
public:
    // context: an object that lives on the GUI thread and outlives every call.
    explicit GuiThread(QObject* context);

    [[nodiscard]] bool on_gui_thread() const;
    // True when fn ran.
    bool run_blocking(const std::function<void()>& fn) override;
    void post(std::function<void()> fn) override;
    // GUI thread only.
    void close();
    [[nodiscard]] bool closed() const { return m_closed.load(); }

private:
    QObject* m_context;
    std::mutex m_post_mutex;
    std::atomic<bool> m_closed{false};
};

}  // namespace tq::host
