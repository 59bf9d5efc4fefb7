// The single-instance pipe under Wine: its name, a later start handing over to the running one
// across processes, a pipe that another program made first, what the running instance does with a
// client that sends no second start, and its recovery from a failed wait for a client.

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/utf16.h"
#include "message_pump.h"
#include "platform/autostart.h"
#include "platform/instance_pipe.h"
#include "platform/windows/instance_pipe_windows.h"

namespace tq::platform {
namespace {

// Widens UTF-8 by way of UTF-16, copying each char16_t into a wchar_t; this holds one for one
// because wchar_t is 16 bits on Windows.
std::wstring wide(const std::string& text) {
    const std::u16string utf16 = utf8_to_utf16(text);
    return std::wstring(utf16.begin(), utf16.end());
}

// Reinterprets the wchar_t buffer as UTF-16 code units, which again relies on the 16-bit wchar_t
// of Windows, and converts them to UTF-8.
std::string narrow(std::wstring_view text) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// A pipe name of this user's and session's, apart for each test.
std::string test_pipe_name() {
    // The test's name and this process's id keep apart the pipes of different tests and of test
    // runs that go on at once; test "Foo" in process 1234 gives the base
    // "com.example.tq-Foo-1234", which instance_pipe_name then turns into the full name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto name = instance_pipe_name(std::string("com.example.tq-") + info->name() + "-" +
                                   std::to_string(GetCurrentProcessId()));
    EXPECT_TRUE(name) << name.error();
    return name.value_or("");
}

// The helper is looked for beside this executable: the module path up to and including its last
// separator, then the helper's file name. With no separator, find_last_of gives npos and npos + 1
// wraps to 0, so only the bare file name is left.
std::string helper_path() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, length);
    return narrow(self.substr(0, self.find_last_of(L"\\/") + 1)) + "instance_pipe_helper.exe";
}

// Runs instance_pipe_helper.exe as a separate process, optionally in a given working folder; the
// destructor ends a helper that is still running with code 99, so a failed test leaves no helper
// holding a pipe.
class Helper {
public:
    Helper(const std::vector<std::string>& args, const std::string& cwd = {}) {
        // CreateProcessW may write into the command line it is given, so it gets the data of a
        // non-const wstring rather than a literal.
        std::wstring line = wide(windows_command_line(helper_path(), args));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // An empty cwd passes nullptr, and the child inherits this process's folder; the temporary
        // from wide(cwd) lives until the end of the full expression, so its c_str stays valid
        // through the call.
        m_started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   cwd.empty() ? nullptr : wide(cwd).c_str(), &startup, &m_process) != 0;
        EXPECT_TRUE(m_started) << GetLastError();
    }
    ~Helper() {
        if (!m_started) return;
        // A zero timeout makes this a poll, so only a helper that has not yet exited is
        // terminated.
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process.hProcess, 99);
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // The exit code, or nothing when the process is still running after 20 s.
    std::optional<DWORD> exit_code() {
        // A helper still running after 20 s yields nullopt, which never equals 0u, so a hung
        // helper fails the EXPECT_EQ checks rather than blocking them.
        if (!m_started || WaitForSingleObject(m_process.hProcess, 20000) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
};

// Collects the second starts handed to the running instance's handler; the handler and the test's
// reads both take the mutex, and starts() returns a copy so that checks run without holding the
// lock.
class Received {
public:
    SecondStartHandler handler() {
        // The lambda captures this, so a Received must outlive every server that holds its
        // handler.
        return [this](SecondStart start) {
            std::lock_guard lock(m_mutex);
            m_starts.push_back(std::move(start));
        };
    }
    std::vector<SecondStart> starts() {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }
    // Polls for up to 20 s without dispatching messages and returns true once at least count
    // starts have arrived.
    bool wait_for(std::size_t count) {
        return testing::wait_until([&] { return starts().size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::vector<SecondStart> m_starts;
};

// WaitNamedPipeW waits up to 5 s for a free pipe instance and fails if none of that name exists.
// Either failure returns INVALID_HANDLE_VALUE, and the pipe is opened read/write with no sharing.
HANDLE open_client(const std::string& name) {
    const std::wstring wide_name = wide(name);
    if (!WaitNamedPipeW(wide_name.c_str(), 5000)) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The server's answer: its first line, or what it sent before it closed the connection.
std::string answer_of(HANDLE pipe) {
    // Reads 64-byte chunks until a newline arrives, a read fails or a read gives zero bytes. A
    // server that closes without answering therefore yields "", and bytes after the newline in the
    // same chunk stay in the answer.
    std::string answer;
    char buffer[64];
    DWORD got = 0;
    while (answer.find('\n') == std::string::npos && ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) &&
           got > 0)
        answer.append(buffer, got);
    return answer;
}

// The expected name is built independently, from the user SID in this process's token and the
// session id, and compared with what instance_pipe_name gives.
TEST(InstancePipe, IsNamedAfterTheUsersSidAndSession) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    CloseHandle(token);
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid));
    const std::string sid_text = narrow(sid);
    LocalFree(sid);
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));

    auto name = instance_pipe_name("com.pell.tallowquill");
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name,
              "\\\\.\\pipe\\com.pell.tallowquill-" + sid_text + "-" + std::to_string(session) + ".instance");
    // rfind with a start of 0 is a prefix test: the SID text must begin with "S-1-5-".
    EXPECT_EQ(sid_text.rfind("S-1-5-", 0), 0u) << sid_text;

    // A backslash in the base is refused with this exact message.
    auto refused = instance_pipe_name("a\\b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "\"a\\b\" cannot name a pipe");
}

TEST(InstancePipe, ALaterStartHandsItsArgumentsAndFolderToTheRunningOne) {
    const std::string name = test_pipe_name();
    Received received;
    InstanceStart first = start_single_instance(name, {{"first"}, "C:\\"}, received.handler());
    ASSERT_TRUE(first.server) << first.problem;
    EXPECT_FALSE(first.handed_over);
    EXPECT_EQ(first.problem, "");

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string folder = narrow(temp);
    // GetTempPathW ends with a backslash; it is dropped so the folder matches the helper's working
    // folder, except at a drive root such as "C:\" of size 3.
    if (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
    // A space and non-ASCII UTF-8 check that arguments pass through the command line and the pipe
    // unchanged.
    const std::vector<std::string> args = {"--open", "two words", "caf\xC3\xA9 \xE2\x82\xAC"};
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);  // the running instance serves one start after another
        std::vector<std::string> helper_args = {"start", name};
        helper_args.insert(helper_args.end(), args.begin(), args.end());
        Helper second(helper_args, folder);
        EXPECT_EQ(second.exit_code(), 0u) << "0: handed over";
        // round is also the running total of starts, so each round waits for its own start.
        ASSERT_TRUE(received.wait_for(static_cast<std::size_t>(round)));
        EXPECT_EQ(received.starts().back(), (SecondStart{args, folder}));
    }
}

// In each case a helper makes the pipe first, under the given security; start_single_instance must
// refuse it, say why and write nothing to it.
TEST(InstancePipe, APipeAnotherProgramMadeFirstIsHandedNothingAndTheStartRunsWithoutTheGuard) {
    struct Case {
        const char* what;
        const char* security;
    };
    const Case cases[] = {
        {"open to everyone", "D:(A;;GA;;;WD)"},
        {"no access list at all", "D:NO_ACCESS_CONTROL"},
        {"the system's default security", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // &c - cases is the case index 0, 1 or 2, so each case squats on a fresh pipe name.
        const std::string name = test_pipe_name() + "-" + std::to_string(&c - cases);
        const std::wstring ready_name = L"tq-squat-ready-" + std::to_wstring(GetCurrentProcessId());
        const std::wstring stop_name = L"tq-squat-stop-" + std::to_wstring(GetCurrentProcessId());
        // Manual-reset events, so a signal stays set until the other process has seen it.
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stop_name.c_str());
        ASSERT_TRUE(ready && stop);
        Helper squatter({"squat", name, c.security, narrow(ready_name), narrow(stop_name)});
        // The start is tried only after the squatter has made its pipe and set the ready event.
        ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);

        Received received;
        InstanceStart start =
            start_single_instance(name, {{"secret argument"}, "C:\\private"}, received.handler());
        EXPECT_FALSE(start.server);
        EXPECT_FALSE(start.handed_over);
        EXPECT_EQ(start.problem, name + " was not made by this program: its security admits other users");

        // The stop event ends the squatter's listening. Its exit code is the number of bytes it
        // received, capped at 100, so 0 shows the secret argument and folder were never sent.
        SetEvent(stop);
        EXPECT_EQ(squatter.exit_code(), 0u) << "the number of bytes the other program received";
        CloseHandle(ready);
        CloseHandle(stop);
    }
}

// Every malformed or stalled client is closed without "ok" and reaches no handler, and a valid
// start made afterwards is still served.
TEST(InstancePipe, TheRunningInstanceAcknowledgesNothingButASecondStartAndServesOnAfterIt) {
    const std::string name = test_pipe_name();
    Received received;
    InstanceStart first = start_single_instance(name, {{"first"}, "C:\\"}, received.handler());
    ASSERT_TRUE(first.server) << first.problem;

    struct Case {
        const char* what;
        std::string sent;
    };
    const Case cases[] = {
        {"not JSON", "hello\n"},
        {"an argument that is not text", "{\"args\":[1],\"cwd\":\"C:\\\\\"}\n"},
        {"no working folder", "{\"args\":[\"a\"]}\n"},
        {"too deep", "{\"args\":[[\"a\"]],\"cwd\":\"C:\\\\\"}\n"},
        {"longer than the limit", std::string(kSecondStartLimit + 8192, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE pipe = open_client(name);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD written = 0;
        // The server stops reading at the limit and closes: the write may end short.
        WriteFile(pipe, c.sent.data(), static_cast<DWORD>(c.sent.size()), &written, nullptr);
        // An empty answer means the server closed without acknowledging.
        EXPECT_EQ(answer_of(pipe), "");
        CloseHandle(pipe);
    }

    // A client that sends half a message and then nothing is dropped within the server's bound.
    HANDLE stalled = open_client(name);
    ASSERT_NE(stalled, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // The 8 bytes are the start of a message with no end; answer_of returns only once the server
    // drops the client.
    ASSERT_TRUE(WriteFile(stalled, "{\"args\":", 8, &written, nullptr));
    EXPECT_EQ(answer_of(stalled), "");
    CloseHandle(stalled);

    HANDLE pipe = open_client(name);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const std::string line = encode_second_start({{"after"}, "D:\\"}) + "\n";
    ASSERT_TRUE(WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
    // "ok\n" after the bad clients shows the server kept listening under the same name.
    EXPECT_EQ(answer_of(pipe), "ok\n");
    CloseHandle(pipe);
    ASSERT_TRUE(received.wait_for(1));
    // Only this start reached the handler; none of the refused or stalled clients added one.
    EXPECT_EQ(received.starts(), (std::vector<SecondStart>{{{"after"}, "D:\\"}}));
}

// Puts a hook in the running instance's waits for a client while it lives.
class ConnectHook {
public:
    // The hook is set on construction and cleared with an empty function on destruction, so an
    // ASSERT that leaves the test early still removes it.
    explicit ConnectHook(std::function<DWORD()> hook) { windows::set_connect_hook(std::move(hook)); }
    ~ConnectHook() { windows::set_connect_hook({}); }
    ConnectHook(const ConnectHook&) = delete;
    ConnectHook& operator=(const ConnectHook&) = delete;
};

TEST(InstancePipe, AfterFailedWaitsForAClientTheRunningInstanceListensAgainUnderItsName) {
    const std::string name = test_pipe_name();
    constexpr int kFailures = 3;  // each on a new instance: the failure persists a while
    std::atomic<int> waits{0};
    // waits counts every wait: calls 1, 2 and 3 see values of at most 3 and fail with
    // ERROR_BROKEN_PIPE, and call 4 sees 4 and succeeds. It is atomic because the test polls it
    // while the server calls the hook.
    const ConnectHook hook([&waits]() -> DWORD { return ++waits <= kFailures ? ERROR_BROKEN_PIPE : ERROR_SUCCESS; });
    Received received;
    InstanceStart first = start_single_instance(name, {{"first"}, "C:\\"}, received.handler());
    ASSERT_TRUE(first.server) << first.problem;
    // The wait after the failures has begun.
    ASSERT_TRUE(testing::wait_until([&] { return waits.load() > kFailures; })) << waits.load() << " waits";

    // Handed over, not made the running instance: the name stayed this one's throughout.
    Helper second({"start", name, "after the failures"});
    // Exit code 0 from the helper means handed over; 1 would mean it made the pipe itself.
    EXPECT_EQ(second.exit_code(), 0u) << "0: handed over";
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.starts().back().args, std::vector<std::string>{"after the failures"});
}

TEST(SecondStartMessage, RoundTripsAndRefusesWhatIsNotOne) {
    const SecondStart start{{"C:\\Program Files\\app.exe", "--x", "\xC3\xA9", ""}, "C:\\work"};
    const std::string line = encode_second_start(start);
    // The encoded form holds no newline, since a newline ends a message on the pipe.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(parse_second_start(line), start);
    // An invalid UTF-8 byte is encoded as the replacement character rather than refused.
    EXPECT_EQ(encode_second_start({{"\xFF"}, "x"}), "{\"args\":[\"\xEF\xBF\xBD\"],\"cwd\":\"x\"}");
    // Key order does not matter, and unknown keys are ignored.
    EXPECT_EQ(parse_second_start(R"({"cwd":"x","args":[],"extra":true})"), (SecondStart{{}, "x"}));
    // These are refused: empty text, an array, an object without both keys, wrong types, a null
    // argument and text after the object.
    for (const char* bad : {"", "[]", "{}", R"({"args":"a","cwd":"x"})", R"({"args":[],"cwd":1})",
                            R"({"args":[null],"cwd":"x"})", R"({"args":[],"cwd":"x"} trailing)"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_second_start(bad), std::nullopt);
    }
}

}  // namespace
}  // namespace tq::platform
