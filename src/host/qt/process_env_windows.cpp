#include <QString>
#include <QtGlobal>

#include "host/qt/process_env.h"

namespace tq::host {

// Chromium's sandbox runs for administrators on Windows.
bool running_as_root() { return false; }

std::string user_id_text() { return qEnvironmentVariable("USERNAME").toStdString(); }

// Qt's named pipe, one name per user.
std::expected<std::string, std::string> instance_socket_name(const std::string& identifier) {
    return identifier + "-" + user_id_text() + ".instance";
}

// The pipe carries no peer credentials through Qt's socket; the per-user name stands for them.
bool peer_is_this_user(qintptr /*socket_descriptor*/) { return true; }

}  // namespace tq::host
