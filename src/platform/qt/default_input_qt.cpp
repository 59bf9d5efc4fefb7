#include "platform/qt/default_input.h"

namespace tq::platform::qt {

// Qt's default is the system's default on this platform.
std::optional<std::string> system_default_input_id() { return std::nullopt; }

}  // namespace tq::platform::qt
