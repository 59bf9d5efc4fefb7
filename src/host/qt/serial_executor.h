#pragma once
// The command thread: runs tasks one at a time, each to completion, in the order they were posted.
// Owns its thread. post() from any thread; a task that throws is reported on standard error and the
// thread goes on. stop() (or destruction) finishes the running task, drops queued ones and joins.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tq::host {

class SerialExecutor {
public:
    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(std::function<void()> task);
    void stop();
    [[nodiscard]] bool on_executor_thread() const;

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace tq::host
