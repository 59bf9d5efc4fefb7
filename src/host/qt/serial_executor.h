#pragma once
// The command thread: runs tasks one at a time, each to completion, in the order they were posted.
// Owns its thread. post() from any thread; a task that throws is reported on standard error and the
// thread goes on. stop() (or destruction) finishes the running task, drops queued ones and joins.
// finish_posted() waits, bounded, for the tasks posted so far: what must reach the disk before the
// process ends at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
    // Waits until every task posted before the call has ended, at most `limit`; true when they have.
    // On the executor's own thread it waits for nothing. Tasks dropped by stop() count as ended.
    bool finish_posted(std::chrono::milliseconds limit);
    [[nodiscard]] bool on_executor_thread() const;

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_task_ended;
    std::deque<std::function<void()>> m_queue;
    std::uint64_t m_posted = 0;
    std::uint64_t m_ended = 0;
    bool m_stopping = false;
    bool m_loop_ended = false;
    std::thread m_thread;
};

}  // namespace tq::host
