// Another process for the single-instance pipe tests.
//   instance_pipe_helper start <pipe name> [args...]
//     a start of the program: hands [args...] and its working folder over, or becomes the running
//     instance. Exits 0 when handed over, 1 when it became the running instance, 2 when it runs
//     without the guard; any problem goes to standard error.
//   instance_pipe_helper squat <pipe name> <security in SDDL, or "-" for the default> <ready event>
//                              <stop event>
//     another program that made a pipe of that name first: listens on it until the stop event and
//     exits with the number of bytes it received (at most 100).

#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/utf16.h"
#include "platform/instance_pipe.h"

namespace {

std::string narrow(const wchar_t* text) {
    const std::wstring_view view(text);
    return tq::utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
}

int start(const std::wstring& name, std::vector<std::string> args) {
    wchar_t cwd[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    auto started =
        tq::platform::start_single_instance(narrow(name.c_str()), {std::move(args), narrow(cwd)}, {});
    if (!started.problem.empty()) std::fprintf(stderr, "%s\n", started.problem.c_str());
    if (started.handed_over) return 0;
    return started.server ? 1 : 2;
}

int squat(const std::wstring& name, const std::wstring& sddl, const std::wstring& ready,
          const std::wstring& stop) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl != L"-" && !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                              &descriptor, nullptr))
        return 200;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE pipe =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, descriptor ? &attributes : nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 201;
    HANDLE ready_event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    HANDLE stop_event = OpenEventW(SYNCHRONIZE, FALSE, stop.c_str());
    if (ready_event == nullptr || stop_event == nullptr) return 202;
    SetEvent(ready_event);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD received = 0;
    bool connected = false;
    char buffer[4096];
    for (;;) {
        BOOL done = connected ? ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped)
                              : ConnectNamedPipe(pipe, &overlapped);
        if (!done && !connected && GetLastError() == ERROR_PIPE_CONNECTED) {
            connected = true;
            continue;
        }
        if (!done && GetLastError() != ERROR_IO_PENDING) {
            // The client went: wait for the next one.
            DisconnectNamedPipe(pipe);
            connected = false;
            continue;
        }
        const HANDLE events[] = {overlapped.hEvent, stop_event};
        if (WaitForMultipleObjects(2, events, FALSE, 30000) != WAIT_OBJECT_0) break;
        DWORD got = 0;
        if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE)) {
            DisconnectNamedPipe(pipe);
            connected = false;
            continue;
        }
        if (connected) received += got;
        connected = true;
    }
    CancelIo(pipe);
    return static_cast<int>(std::min<DWORD>(received, 100));
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr || count < 3) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"start") {
        std::vector<std::string> args;
        for (int i = 3; i < count; ++i) args.push_back(narrow(argv[i]));
        return start(argv[2], std::move(args));
    }
    if (mode == L"squat" && count == 6) return squat(argv[2], argv[3], argv[4], argv[5]);
    return 100;
}
