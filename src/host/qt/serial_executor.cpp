/*
 * Runs posted tasks one at a time on its own thread. post(), stop() and finish_posted() share the
 * queue and the posted and ended counters under one mutex, and the loop signals m_task_ended after
 * each task and once when it stops.
 */
#include "host/qt/serial_executor.h"

#include <cstdio>
#include <exception>

namespace tq::host {

// The thread starts here, and m_thread is declared after the mutex, queue and counters, so they
// exist before loop() runs.
SerialExecutor::SerialExecutor() : m_thread([this] { loop(); }) {}

SerialExecutor::~SerialExecutor() { stop(); }

void SerialExecutor::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        // After stop(), a task is neither queued nor counted, so finish_posted() never waits for
        // it.
        if (m_stopping) return;
        m_queue.push_back(std::move(task));
        ++m_posted;
    }
    m_wake.notify_one();
}

void SerialExecutor::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // A task that calls stop() on this thread cannot join its own thread, so it only sets the
    // flag.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool SerialExecutor::finish_posted(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    if (on_executor_thread()) return m_ended == m_posted;
    // Only tasks posted so far count: with 5 posted and 3 ended, it waits until ended reaches 5.
    const std::uint64_t target = m_posted;
    return m_task_ended.wait_for(lock, limit, [&] { return m_loop_ended || m_ended >= target; });
}

bool SerialExecutor::on_executor_thread() const { return std::this_thread::get_id() == m_thread.get_id(); }

void SerialExecutor::loop() {
    std::deque<std::function<void()>> dropped;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Stopping wins over a non-empty queue, so queued tasks are dropped rather than run.
            if (m_stopping) {
                // Dropped tasks are destroyed outside the lock: their resolvers answer as they go.
                dropped.swap(m_queue);
                m_loop_ended = true;
                m_task_ended.notify_all();
                break;
            }
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "command thread: a task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "command thread: a task failed\n");
        }
        task = nullptr;  // what the task held goes before it counts as ended
        {
            std::lock_guard lock(m_mutex);
            ++m_ended;
        }
        m_task_ended.notify_all();
    }
}

}  // namespace tq::host
