// One running instance per user: the first start listens on a local socket named from the
// identifier, in a place only this user reaches; a later start hands its arguments and working
// folder to it and ends. Both ends check that the other runs as the same user.
#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>

#include "host/app_handle.h"
#include "host/context.h"
#include "host/plugins.h"
#include "host/qt/process_env.h"
#include "platform/second_start.h"

namespace tq::host {
namespace {

constexpr int kConnectMs = 2000;
constexpr int kAcknowledgeMs = 5000;

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceHandler handler) : m_handler(std::move(handler)) {}

    [[nodiscard]] std::string name() const override { return "single-instance"; }
    bool handle(Invoke& /*invoke*/) override { return false; }

    void setup(AppHandle& app) override {
        m_app = &app;
        auto socket_name = instance_socket_name(app.context().identifier);
        if (!socket_name) {
            // Better two instances than one that another user can stop or feed.
            report("no private place for the instance socket; running without one", socket_name.error());
            return;
        }
        const QString name = QString::fromStdString(*socket_name);
        if (hand_over(name)) end_second_start();
        // The socket lives in a folder closed to other users. (Qt's access options would bind
        // through a rename that silently replaces a live socket.)
        m_server = std::make_unique<QLocalServer>();
        if (!m_server->listen(name)) {
            if (m_server->serverError() != QAbstractSocket::AddressInUseError) {
                report("cannot listen", m_server->errorString());
                return;
            }
            // Either another start got there in the meantime, or a run ended without removing it.
            if (hand_over(name)) end_second_start();
            QLocalServer::removeServer(name);
            if (!m_server->listen(name)) {
                report("cannot listen", m_server->errorString());
                return;
            }
        }
        QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] { accept(); });
    }

private:
    [[noreturn]] static void end_second_start() {
        std::fflush(nullptr);
        std::_Exit(0);
    }

    static void report(const char* what, const QString& why) {
        std::fprintf(stderr, "single instance: %s: %s\n", what, why.toLocal8Bit().constData());
    }
    static void report(const char* what, const std::string& why) {
        report(what, QString::fromStdString(why));
    }

    // True when a running instance took the arguments (or at least answered the connection).
    static bool hand_over(const QString& name) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(kConnectMs)) return false;
        if (!peer_is_this_user(socket.socketDescriptor())) {
            report("the socket is held by another user's process; not handing over", name);
            return false;
        }
        platform::SecondStart start{.args = {}, .cwd = QDir::currentPath().toStdString()};
        for (const QString& arg : QCoreApplication::arguments()) start.args.push_back(arg.toStdString());
        socket.write(QByteArray::fromStdString(platform::encode_second_start(start) + "\n"));
        socket.flush();
        QByteArray answer;
        while (!answer.contains('\n') && socket.waitForReadyRead(kAcknowledgeMs)) answer += socket.readAll();
        if (answer.toStdString() != platform::kSecondStartAcknowledgement)
            report("the running instance did not acknowledge", QString::fromUtf8(answer));
        return true;
    }

    void accept() {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            if (!peer_is_this_user(socket->socketDescriptor())) {
                report("refused a connection from another user's process", QString());
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
                m_buffers.erase(socket);
                socket->deleteLater();
            });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { read(socket); });
        }
    }

    void read(QLocalSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        qsizetype end = buffer.indexOf('\n');
        if (end < 0 && static_cast<std::size_t>(buffer.size()) <= platform::kSecondStartLimit) return;
        std::optional<platform::SecondStart> start;
        if (end >= 0) start = platform::parse_second_start(std::string_view(buffer.constData(), end));
        m_buffers.erase(socket);
        if (!start) {
            report("ignored a message that is not a second start", QString());
            socket->disconnectFromServer();
            return;
        }
        socket->write(platform::kSecondStartAcknowledgement.data(),
                      static_cast<qint64>(platform::kSecondStartAcknowledgement.size()));
        socket->flush();
        socket->disconnectFromServer();
        if (!m_handler) return;
        try {
            m_handler(*m_app, std::move(start->args), std::move(start->cwd));
        } catch (const std::exception& e) {
            report("the second-start handler failed", QString::fromUtf8(e.what()));
        } catch (...) {
            report("the second-start handler failed", QString());
        }
    }

    SecondInstanceHandler m_handler;
    AppHandle* m_app = nullptr;
    std::unique_ptr<QLocalServer> m_server;
    std::map<QLocalSocket*, QByteArray> m_buffers;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace tq::host
