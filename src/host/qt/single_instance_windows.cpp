// One running instance per user and session on Windows, over the pipe of platform/instance_pipe.h:
// Qt's local server can neither insist on the pipe's first instance nor close it to other users.
// The other systems use single_instance.cpp; the message is the same.
#include <QCoreApplication>
#include <QDir>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "host/app_handle.h"
#include "host/context.h"
#include "host/plugins.h"
#include "platform/instance_pipe.h"

namespace tq::host {
namespace {

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceHandler handler) : m_handler(std::move(handler)) {}

    [[nodiscard]] std::string name() const override { return "single-instance"; }
    bool handle(Invoke& /*invoke*/) override { return false; }

    void setup(AppHandle& app) override {
        m_app = &app;
        auto pipe_name = platform::instance_pipe_name(app.context().identifier);
        if (!pipe_name) {
            // Better two instances than one that another user can stop or feed.
            report("running without the single-instance guard", pipe_name.error());
            return;
        }
        platform::SecondStart this_start{{}, QDir::currentPath().toStdString()};
        for (const QString& arg : QCoreApplication::arguments()) this_start.args.push_back(arg.toStdString());
        // The pipe's thread hands each later start to the GUI thread; what is still queued when the
        // plug-in goes is dropped with m_receiver.
        m_receiver = std::make_unique<QObject>();
        QObject* receiver = m_receiver.get();
        platform::InstanceStart start = platform::start_single_instance(
            *pipe_name, this_start, [this, receiver](platform::SecondStart later) {
                QMetaObject::invokeMethod(
                    receiver, [this, later = std::move(later)]() mutable { deliver(std::move(later)); },
                    Qt::QueuedConnection);
            });
        if (start.handed_over) {
            if (!start.problem.empty()) report("handing over", start.problem);
            std::fflush(nullptr);
            std::_Exit(0);
        }
        if (!start.problem.empty()) report("running without the single-instance guard", start.problem);
        m_server = std::move(start.server);
    }

private:
    static void report(const char* what, const std::string& why) {
        std::fprintf(stderr, "single instance: %s: %s\n", what, why.c_str());
    }

    void deliver(platform::SecondStart later) {
        if (!m_handler) return;
        try {
            m_handler(*m_app, std::move(later.args), std::move(later.cwd));
        } catch (const std::exception& e) {
            report("the second-start handler failed", e.what());
        } catch (...) {
            report("the second-start handler failed", "unknown error");
        }
    }

    SecondInstanceHandler m_handler;
    AppHandle* m_app = nullptr;
    std::unique_ptr<QObject> m_receiver;
    // Declared last so that it goes first: its thread stops before the receiver is deleted.
    std::unique_ptr<platform::InstancePipeServer> m_server;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace tq::host
