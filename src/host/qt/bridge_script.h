#pragma once
// The page bridge script as one source: Qt's qwebchannel.js and our page_bridge.js wrapped in one
// function, so neither leaks names into the page's globals.
//
// The program's own documents get the bridge with a key: a secret of this run that their calls
// carry and that no other document ever holds. Every other document gets it without one, and the
// host refuses its calls. Which bridge a document gets is decided by the engine from the address it
// was created at, so a call answers for the document that sent it, not for whatever the window
// shows when the call is read.

#include <expected>
#include <string>

#include <QString>

class QWebEngineScriptCollection;

namespace tq::host {

struct BuildSettings;

// 128 random bits from the system's generator, as 32 hex digits.
[[nodiscard]] std::string new_document_key();

// The bridge's source; document_key empty: the bridge sends no key. Empty when Qt's qwebchannel.js
// resource is missing.
[[nodiscard]] QString bridge_script_source(const std::string& document_key);

// Adds both bridges to the profile's scripts (main world, main frame, at document creation): the
// keyed one for the documents that own_document_pattern matches, the other for the rest.
[[nodiscard]] std::expected<void, std::string> add_bridge_scripts(QWebEngineScriptCollection& scripts,
                                                                  const BuildSettings& build,
                                                                  const std::string& document_key);

}  // namespace tq::host
