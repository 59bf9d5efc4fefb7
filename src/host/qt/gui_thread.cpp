/*
 * Runs work on the GUI thread through Qt queued meta-calls on the context object. run_blocking()
 * queues a lambda that solely owns a Completion and parks the caller on a shared Waiter;
 * Completion's destructor wakes it whether the lambda ran or Qt discarded it unrun. post() queues
 * without waiting. m_post_mutex orders queuing against close(), so nothing is queued after close()
 * flushes.
 */
#include "host/qt/gui_thread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>

namespace tq::host {
namespace {

struct Waiter {
    std::mutex mutex;
    std::condition_variable done_changed;
    // done ends the caller's wait; ran is what run_blocking returns.
    bool done = false;
    bool ran = false;
};

// Wakes the waiting caller when the queued call is destroyed: after it ran, or unrun when the GUI
// thread discards it.
struct Completion {
    std::shared_ptr<Waiter> waiter;
    bool ran = false;
    ~Completion() {
        if (!waiter) return;
        std::lock_guard lock(waiter->mutex);
        waiter->done = true;
        waiter->ran = ran;
        waiter->done_changed.notify_all();
    }
};

}  // namespace

GuiThread::GuiThread(QObject* context) : m_context(context) {}

bool GuiThread::on_gui_thread() const { return QThread::currentThread() == m_context->thread(); }

bool GuiThread::run_blocking(const std::function<void()>& fn) {
    if (m_closed) return false;
    // Run inline, since queuing and waiting on our own thread would deadlock.
    if (on_gui_thread()) {
        fn();
        return true;
    }
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_post_mutex);
        // Checked again under the lock: close() may have set the flag since the first check, and
        // holding the lock keeps close() from flushing until this call is queued.
        if (m_closed) return false;
        auto completion = std::make_shared<Completion>();
        completion->waiter = waiter;
        QMetaObject::invokeMethod(
            m_context,
            [this, completion, &fn] {
                // Returning before ran is set makes run_blocking report false.
                if (m_closed) return;
                fn();
                completion->ran = true;
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(waiter->mutex);
    // The predicate covers spurious wakeups.
    waiter->done_changed.wait(lock, [&] { return waiter->done; });
    return waiter->ran;
}

void GuiThread::post(std::function<void()> fn) {
    std::lock_guard lock(m_post_mutex);
    if (m_closed) return;
    QMetaObject::invokeMethod(
        m_context,
        [this, fn = std::move(fn)] {
            // Work queued before close() is checked when it runs, so the flush turns it into a
            // no-op.
            if (!m_closed) fn();
        },
        Qt::QueuedConnection);
}

void GuiThread::close() {
    {
        std::lock_guard lock(m_post_mutex);
        m_closed = true;
    }
    // Everything queued so far now runs as a no-op, which releases its waiters.
    QCoreApplication::sendPostedEvents(m_context, QEvent::MetaCall);
}

}  // namespace tq::host
