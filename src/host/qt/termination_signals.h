#pragma once
// Ends the program the orderly way when the system asks it to (SIGTERM at logout or shutdown,
// SIGINT, SIGHUP): the request reaches the GUI thread, which quits as the tray's Quit does, so the
// web engine writes out what the page keeps (its sign-in session among it) before the process
// ends. Without it these signals end the process at once. Does nothing on Windows.

#include <functional>

class QObject;

namespace tq::host {

// `quit` runs on the thread of `context` for each signal received; the handling ends with `context`.
void quit_on_termination_signals(QObject* context, std::function<void()> quit);

}  // namespace tq::host
