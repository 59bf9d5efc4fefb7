#pragma once
// The Win32 single-instance pipe's seam for tests (see platform/instance_pipe.h for the pipe).

#include <windows.h>

#include <functional>

namespace tq::platform::windows {

// How long the running instance waits after a failed wait for a later start before it listens
// again on a new instance of its pipe.
inline constexpr DWORD kRelistenPauseMs = 500;

// Tests only: called on the running instance's thread before each wait for a later start. An
// answer other than ERROR_SUCCESS makes that wait fail with that error, as a failing
// ConnectNamedPipe would. An empty function (the default) removes the hook.
void set_connect_hook(std::function<DWORD()> hook);

}  // namespace tq::platform::windows
