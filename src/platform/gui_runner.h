#pragma once
// Work for the thread that runs the GUI event loop, for platform code that must touch GUI objects
// from other threads. The host owns the loop and knows when it has ended, so it supplies the
// implementation; once the loop has ended, nothing runs any more and no caller is left waiting.

#include <functional>

namespace tq::platform {

class GuiRunner {
public:
    virtual ~GuiRunner() = default;

    // Runs fn on the GUI thread and waits for it (directly when already there). False when it did
    // not run because the loop has ended.
    virtual bool run_blocking(const std::function<void()>& fn) = 0;
    // Queues fn for the GUI thread and returns; dropped once the loop has ended.
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace tq::platform
