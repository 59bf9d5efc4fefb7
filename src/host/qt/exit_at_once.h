#pragma once
// Makes exit() end the process at once, as the program's own quit does: standard streams flushed,
// the status kept, and the libraries' global objects left alone (their finalizers do not run).
//
// Libraries end the process with exit() on their own: Qt's X11 connection handler and Xlib's I/O
// error handler do when the display goes away under the program (a logout). exit() then tears the
// libraries' global objects down on that thread while the program's other threads still run. One
// of them is Qt Multimedia's PulseAudio engine: when the sound server went with the session, the
// engine's own thread is releasing the same main loop at that moment (its "context failed" slot),
// neither release is guarded, and libpulse aborts on a main loop freed twice or null. The
// program's quit has always skipped that teardown (QtApp::end_process ends with _Exit after its
// orderly shutdown); this does the same for every other exit().
//
// Call it once the application runs; later calls do nothing. Any thread may call exit() afterwards.
// Does nothing on Windows, where no library ends the process behind the program's back.

#include <functional>

namespace tq::host {

void end_at_once_on_exit();

// Work that such an exit() still does before the process ends: the last writes the program owes
// the disk. `work` bounds its own waits. Replaces earlier work; an empty function removes it (its
// owner does so before it goes). Any thread.
void before_ending_at_once(std::function<void()> work);

}  // namespace tq::host
