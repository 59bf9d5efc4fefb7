#pragma once
// A host plug-in: named, set up once when the host is built, answering the page's
// "plugin:<name>|<command>" calls.

#include <string>

#include "host/invoke.h"

namespace tq::host {

class AppHandle;

class Plugin {
public:
    virtual ~Plugin() = default;
    // The name in "plugin:<name>|<command>".
    [[nodiscard]] virtual std::string name() const = 0;
    // Runs on the GUI thread while the host is built, before any window exists. May end the process
    // (the single-instance plug-in does for a second start).
    virtual void setup(AppHandle& app) { (void)app; }
    // Handles one call; invoke.command holds the bare command name. Returns false for an unknown
    // command. Runs on the command thread.
    virtual bool handle(Invoke& invoke) = 0;
    // A script run in every page of the program's windows after the host's bridge and before the
    // page's own scripts; empty for none. Asked once, after setup().
    [[nodiscard]] virtual std::string page_script() const { return {}; }
};

}  // namespace tq::host
