#include <unistd.h>

#include "host/qt/process_env.h"

namespace tq::host {

bool running_as_root() { return ::geteuid() == 0; }

std::string user_id_text() { return std::to_string(::getuid()); }

}  // namespace tq::host
