#include <QString>
#include <QtGlobal>

#include "host/qt/process_env.h"

namespace tq::host {

// Chromium's sandbox runs for administrators on Windows.
bool running_as_root() { return false; }

std::string user_id_text() { return qEnvironmentVariable("USERNAME").toStdString(); }

// The single running instance on Windows lives on a pipe of its own (platform/instance_pipe.h,
// used by single_instance_windows.cpp), which checks users itself; the Qt socket functions of
// process_env.h serve the other systems only.

}  // namespace tq::host
