/*
 * Gives the Qt audio layer one lazily started QThread with a context QObject living on it. run
 * posts a function to that object with a blocking queued call, then rethrows on the caller's
 * thread any exception the function threw there.
 */
#include "platform/qt/audio_thread.h"

#include <exception>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

namespace tq::platform::qt {

AudioThread::AudioThread() = default;

// Nothing to stop when run never started the thread.
AudioThread::~AudioThread() {
    if (!m_thread) return;
    m_thread->quit();
    m_thread->wait();
}

void AudioThread::start_once() {
    std::call_once(m_started, [this] {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName("tq-audio");
        m_context = new QObject;
        m_context->moveToThread(m_thread.get());
        QObject::connect(m_thread.get(), &QThread::finished, m_context, &QObject::deleteLater);
        m_thread->start();
    });
}

bool AudioThread::is_current() const { return m_thread && QThread::currentThread() == m_thread.get(); }

bool AudioThread::run(const std::function<void()>& fn) {
    if (QCoreApplication::instance() == nullptr) return false;
    start_once();
    // A blocking queued call to the caller's own thread would wait forever, so the function runs
    // directly here.
    if (is_current()) {
        fn();
        return true;
    }
    // An exception must not unwind through Qt's event loop: carry it back to the caller.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        m_context,
        [&fn, &failure] {
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
    return true;
}

}  // namespace tq::platform::qt
