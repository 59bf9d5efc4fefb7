#include <QString>
#include <QtGlobal>

#include "host/qt/process_env.h"

namespace tq::host {

// Chromium's sandbox runs for administrators on Windows.
bool running_as_root() { return false; }

std::string user_id_text() { return qEnvironmentVariable("USERNAME").toStdString(); }

}  // namespace tq::host
