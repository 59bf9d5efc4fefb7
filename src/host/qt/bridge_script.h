#pragma once
// The page bridge script as one source: Qt's qwebchannel.js and our page_bridge.js wrapped in one
// function, so neither leaks names into the page's globals.

#include <QString>

namespace tq::host {

// Empty when Qt's qwebchannel.js resource is missing.
[[nodiscard]] QString bridge_script_source();

}  // namespace tq::host
