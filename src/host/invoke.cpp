/*
 * Builds the text the host sends when no handler knows a command.
 */
#include "host/invoke.h"

namespace tq::host {

std::string command_not_found_text(const std::string& command) { return "command " + command + " not found"; }

}  // namespace tq::host
