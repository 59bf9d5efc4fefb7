#pragma once
// The Qt audio layer's own thread: a QThread with its event loop, on which every Qt Multimedia
// object of the layer is created, used and destroyed, and on which the streams' callbacks run.
//
// Started on first use, once the program's QCoreApplication exists; the destructor ends the loop and joins
// the thread, so it must not run on that thread. Thread-safe.

#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;

namespace tq::platform::qt {

class AudioThread {
public:
    AudioThread();
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // Runs fn on the layer's thread and waits for it (runs it directly when already there); an
    // exception of fn is rethrown to the caller. False, without running fn, when there is no
    // QCoreApplication: Qt's event loops need one, and waiting would never end.
    [[nodiscard]] bool run(const std::function<void()>& fn);
    [[nodiscard]] bool is_current() const;

private:
    void start_once();

    std::once_flag m_started;
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr;  // lives on m_thread; deleted there when the loop ends
};

}  // namespace tq::platform::qt
