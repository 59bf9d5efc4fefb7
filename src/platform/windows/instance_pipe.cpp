// The single-instance pipe on Win32: overlapped I/O so that every wait can end on a deadline or on
// the server's stop event.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf16.h"
#include "platform/instance_pipe.h"
#include "platform/windows/indicator_window_windows.h"  // last_error_text
#include "platform/windows/instance_pipe_windows.h"

namespace tq::platform {
namespace windows {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectLimit{2000};
constexpr milliseconds kAcknowledgeLimit{5000};
constexpr milliseconds kServeLimit{5000};
constexpr DWORD kBufferSize = 4096;

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Null for the failure values the calls use (null or INVALID_HANDLE_VALUE).
UniqueHandle owned(HANDLE handle) { return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

struct LocalFreer {
    void operator()(void* block) const noexcept { LocalFree(block); }
};

std::wstring wide(const std::string& text) {
    const std::u16string utf16 = utf8_to_utf16(text);
    return std::wstring(utf16.begin(), utf16.end());
}

std::string narrow(std::wstring_view text) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

void report(const std::string& what) { std::fprintf(stderr, "single instance: %s\n", what.c_str()); }

std::mutex g_connect_hook_mutex;
std::function<DWORD()> g_connect_hook;

// ConnectNamedPipe, or the failure a test puts in its place.
BOOL connect_pipe(HANDLE pipe, OVERLAPPED& call) {
    DWORD injected = ERROR_SUCCESS;
    {
        std::lock_guard lock(g_connect_hook_mutex);
        if (g_connect_hook) injected = g_connect_hook();
    }
    if (injected != ERROR_SUCCESS) {
        SetLastError(injected);
        return FALSE;
    }
    return ConnectNamedPipe(pipe, &call);
}

// A user SID, copied out of the token that held it.
using Sid = std::vector<BYTE>;

std::optional<Sid> token_user(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return std::nullopt;
    const UniqueHandle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid)) return std::nullopt;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return Sid(bytes, bytes + GetLengthSid(sid));
}

std::optional<Sid> this_user() { return token_user(GetCurrentProcess()); }

bool same_sid(const Sid& a, PSID b) {
    return b != nullptr && IsValidSid(b) && EqualSid(const_cast<BYTE*>(a.data()), b);
}

// False also when the process cannot be opened or its token read: an unknown process is a stranger.
bool process_runs_as(ULONG process_id, const Sid& user) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) return false;
    const std::optional<Sid> owner = token_user(process.get());
    return owner && same_sid(user, const_cast<BYTE*>(owner->data()));
}

std::expected<std::string, std::string> sid_text(const Sid& sid) {
    wchar_t* raw = nullptr;
    if (!ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &raw))
        return std::unexpected("ConvertSidToStringSidW failed: " + last_error_text(GetLastError()));
    const std::unique_ptr<wchar_t, LocalFreer> text(raw);
    return narrow(text.get());
}

// The pipe's owner is this user and every entry that grants access names this user: the form
// claim() gives it. A pipe whose security admits others is not ours even when its server runs as
// this user, for another user could then add instances of it and read what comes.
bool security_admits_only(HANDLE pipe, const Sid& user) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &raw) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, LocalFreer> descriptor(raw);
    if (!same_sid(user, owner) || dacl == nullptr) return false;  // no list: everyone has access
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // takes access away only
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (!same_sid(user, const_cast<DWORD*>(&allowed->SidStart))) return false;
    }
    return true;
}

class Deadline {
public:
    explicit Deadline(milliseconds limit) : m_end(Clock::now() + limit) {}
    // At least 1: a wait of 0 would only poll, and WaitNamedPipe reads 0 as "the pipe's default".
    [[nodiscard]] DWORD remaining_ms() const {
        const auto left = std::chrono::duration_cast<milliseconds>(m_end - Clock::now()).count();
        return left < 1 ? 1 : static_cast<DWORD>(left);
    }
    [[nodiscard]] bool passed() const { return Clock::now() >= m_end; }

private:
    Clock::time_point m_end;
};

enum class Io { Done, TimedOut, Stopped, Failed };

// Ends an overlapped call on `pipe` that returned `started`: waits for it until `limit` (INFINITE
// for none) or until `stop` is set, and cancels it then, waiting for the cancellation, so that
// nothing writes into `overlapped` or its buffer after the return. On Failed the last error is the
// call's.
Io finish(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, DWORD& transferred, DWORD limit,
          HANDLE stop = nullptr) {
    if (!started && GetLastError() != ERROR_IO_PENDING) return Io::Failed;
    const HANDLE events[] = {overlapped.hEvent, stop};
    const DWORD woke = WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, limit);
    if (woke == WAIT_OBJECT_0) {
        return GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) ? Io::Done : Io::Failed;
    }
    CancelIoEx(pipe, &overlapped);
    // Completes at once: the call has either finished meanwhile or been cancelled.
    if (GetOverlappedResult(pipe, &overlapped, &transferred, TRUE)) return Io::Done;
    return woke == WAIT_OBJECT_0 + 1 ? Io::Stopped : Io::TimedOut;
}

// One overlapped call's state; the event is manual-reset, as overlapped I/O needs.
struct Overlapped {
    Overlapped() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { call.hEvent = event.get(); }
    // A fresh structure for the next call on the same event.
    OVERLAPPED& next() {
        call = OVERLAPPED{};
        call.hEvent = event.get();
        return call;
    }
    UniqueHandle event;
    OVERLAPPED call{};
};

// Writes all of `data`, each part within what is left of `deadline`.
Io write_all(HANDLE pipe, Overlapped& io, std::string_view data, const Deadline& deadline,
             HANDLE stop = nullptr) {
    while (!data.empty()) {
        if (deadline.passed()) return Io::TimedOut;
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size(), 64 * 1024));
        OVERLAPPED& call = io.next();
        const Io result = finish(pipe, call, WriteFile(pipe, data.data(), size, nullptr, &call), written,
                                 deadline.remaining_ms(), stop);
        if (result != Io::Done) return result;
        data.remove_prefix(written);
    }
    return Io::Done;
}

// Reads until a line feed has come or `limit` bytes, within `deadline`.
Io read_line(HANDLE pipe, Overlapped& io, std::string& into, std::size_t limit, const Deadline& deadline,
             HANDLE stop = nullptr) {
    char chunk[kBufferSize];
    while (into.find('\n') == std::string::npos && into.size() <= limit) {
        if (deadline.passed()) return Io::TimedOut;
        DWORD got = 0;
        OVERLAPPED& call = io.next();
        const Io result = finish(pipe, call, ReadFile(pipe, chunk, sizeof chunk, nullptr, &call), got,
                                 deadline.remaining_ms(), stop);
        if (result != Io::Done) return result;
        into.append(chunk, got);
    }
    return Io::Done;
}

struct ClaimRefused {
    bool taken = false;  // the name exists already
    std::string text;
};

// Creates the pipe as its first and only instance, closed to everyone but this user.
std::expected<UniqueHandle, ClaimRefused> claim(const std::wstring& name, const Sid& user) {
    auto sid = sid_text(user);
    if (!sid) return std::unexpected(ClaimRefused{false, sid.error()});
    // Owner and sole entry: this user; "P" keeps inherited entries out.
    const std::wstring sddl = wide("O:" + *sid + "D:P(A;;GA;;;" + *sid + ")");
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr)) {
        return std::unexpected(
            ClaimRefused{false, "cannot describe the pipe's security: " + last_error_text(GetLastError())});
    }
    const std::unique_ptr<void, LocalFreer> descriptor(raw);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, raw, FALSE};
    UniqueHandle pipe = owned(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferSize,
        kBufferSize, 0, &attributes));
    if (pipe) {
        // A pipe keeps the security of its first instance. Where the first-instance flag is not
        // honoured (Wine ignores it) this is how an instance added to someone else's pipe shows.
        if (!security_admits_only(pipe.get(), user))
            return std::unexpected(ClaimRefused{true, narrow(name) + " existed already"});
        return pipe;
    }
    const DWORD error = GetLastError();
    // The first-instance flag answers "access denied" for a name that exists; a pipe of someone
    // else's with all its instances made answers "busy".
    const bool taken = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
    return std::unexpected(
        ClaimRefused{taken, "cannot create " + narrow(name) + ": " + last_error_text(error)});
}

class PipeServer final : public InstancePipeServer {
public:
    PipeServer(std::wstring name, UniqueHandle pipe, UniqueHandle stop, Sid user, SecondStartHandler handler)
        : m_name(std::move(name)),
          m_pipe(std::move(pipe)),
          m_stop(std::move(stop)),
          m_user(std::move(user)),
          m_handler(std::move(handler)) {
        m_thread = std::thread([this] { run(); });
    }
    ~PipeServer() override {
        SetEvent(m_stop.get());
        m_thread.join();
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

private:
    void run() {
        Overlapped io;
        if (!io.event) {
            report("the running instance cannot wait for later starts: " + last_error_text(GetLastError()));
            return;
        }
        // The one instance is reused for every connection while it works: while it is open the name
        // stays ours. After a failed wait for a client, which may have left it unusable, it is
        // replaced by a new one after a short pause (a failure that persists then costs little),
        // so that later starts keep reaching this one.
        bool connect_reported = false;  // quiet until a client connects again
        while (WaitForSingleObject(m_stop.get(), 0) == WAIT_TIMEOUT) {
            if (!m_pipe) {  // a new instance could not be made: try again after the pause
                if (!pause()) break;
                renew();
                continue;
            }
            DWORD unused = 0;
            OVERLAPPED& call = io.next();
            const BOOL connected = connect_pipe(m_pipe.get(), call);
            if (!connected && GetLastError() == ERROR_PIPE_CONNECTED) {
                connect_reported = false;
                serve(io);
            } else {
                const Io result = finish(m_pipe.get(), call, connected, unused, INFINITE, m_stop.get());
                if (result == Io::Stopped) break;
                if (result == Io::Done) {
                    connect_reported = false;
                    serve(io);
                } else if (const DWORD error = GetLastError(); error != ERROR_NO_DATA) {
                    // (No data: the client left already; the instance serves on.)
                    if (!connect_reported) {
                        report("the running instance could not wait for a later start (" +
                               last_error_text(error) + "); it listens again on a new pipe instance");
                        connect_reported = true;
                    }
                    DisconnectNamedPipe(m_pipe.get());
                    if (!pause()) break;
                    renew();
                    continue;
                }
            }
            DisconnectNamedPipe(m_pipe.get());
        }
    }

    // Waits kRelistenPauseMs; false when the server is stopped meanwhile.
    bool pause() { return WaitForSingleObject(m_stop.get(), kRelistenPauseMs) == WAIT_TIMEOUT; }

    // Closes the instance and makes a new one of the same name straight away, so that the name is
    // free only for that moment. Should another start take it then, that start is the running
    // instance from now on; this one keeps trying, and gets the name back once that one ends.
    void renew() {
        m_pipe.reset();
        auto claimed = claim(m_name, m_user);
        if (claimed) {
            m_pipe = std::move(*claimed);
            m_claim_reported = false;
        } else if (!m_claim_reported) {
            report("the running instance cannot make its pipe again: " + claimed.error().text);
            m_claim_reported = true;
        }
    }

    // One connected client, for at most kServeLimit.
    void serve(Overlapped& io) {
        ULONG client = 0;
        if (!GetNamedPipeClientProcessId(m_pipe.get(), &client) || !process_runs_as(client, m_user)) {
            report("refused a connection from another user's process");
            return;
        }
        const Deadline deadline(kServeLimit);
        std::string buffer;
        if (read_line(m_pipe.get(), io, buffer, kSecondStartLimit, deadline, m_stop.get()) != Io::Done)
            return;
        const std::size_t end = buffer.find('\n');
        std::optional<SecondStart> start;
        if (end != std::string::npos) start = parse_second_start(std::string_view(buffer).substr(0, end));
        if (!start) {
            report("ignored a message that is not a second start");
            return;
        }
        if (write_all(m_pipe.get(), io, kSecondStartAcknowledgement, deadline, m_stop.get()) == Io::Done) {
            // Disconnecting drops what the client has not read yet: wait until it closes its end.
            std::string rest;
            read_line(m_pipe.get(), io, rest, 0, deadline, m_stop.get());
        }
        // Taken once acknowledged, as the later start ends when it has sent the message.
        deliver(std::move(*start));
    }

    void deliver(SecondStart start) {
        if (!m_handler) return;
        try {
            m_handler(std::move(start));
        } catch (const std::exception& e) {
            report(std::string("the second-start handler failed: ") + e.what());
        } catch (...) {
            report("the second-start handler failed");
        }
    }

    std::wstring m_name;
    UniqueHandle m_pipe;  // null after a renewal that failed
    UniqueHandle m_stop;
    Sid m_user;
    SecondStartHandler m_handler;
    bool m_claim_reported = false;  // the pipe thread's
    std::thread m_thread;
};

struct HandOver {
    bool delivered = false;  // false: no pipe of that name exists (any more)
    std::string problem;     // delivered, but not acknowledged
};

std::expected<HandOver, std::string> hand_over(const std::wstring& name, const std::string& line,
                                               const Sid& user) {
    const Deadline connect(kConnectLimit);
    UniqueHandle pipe;
    while (!pipe) {
        // Identification only: a server may learn who we are but cannot act as us.
        pipe = owned(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                 nullptr));
        if (pipe) break;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return HandOver{};
        if (error != ERROR_PIPE_BUSY)
            return std::unexpected("cannot open " + narrow(name) + ": " + last_error_text(error));
        if (connect.passed()) return std::unexpected(narrow(name) + " stayed busy for 2 s");
        WaitNamedPipeW(name.c_str(), connect.remaining_ms());
    }
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe.get(), &server) || !process_runs_as(server, user))
        return std::unexpected(narrow(name) + " is held by another user's process");
    if (!security_admits_only(pipe.get(), user))
        return std::unexpected(narrow(name) +
                               " was not made by this program: its security admits other users");

    Overlapped io;
    if (!io.event)
        return std::unexpected("cannot wait on " + narrow(name) + ": " + last_error_text(GetLastError()));
    const Deadline acknowledge(kAcknowledgeLimit);
    std::string answer;
    if (write_all(pipe.get(), io, line + "\n", acknowledge) == Io::Done)
        read_line(pipe.get(), io, answer, kSecondStartAcknowledgement.size(), acknowledge);
    if (answer != kSecondStartAcknowledgement)
        return HandOver{true, "the running instance did not acknowledge"};
    return HandOver{true, {}};
}

}  // namespace

void set_connect_hook(std::function<DWORD()> hook) {
    std::lock_guard lock(g_connect_hook_mutex);
    g_connect_hook = std::move(hook);
}

}  // namespace windows

std::expected<std::string, std::string> instance_pipe_name(const std::string& identifier) {
    if (identifier.empty() || identifier.find('\\') != std::string::npos)
        return std::unexpected("\"" + identifier + "\" cannot name a pipe");
    const auto user = windows::this_user();
    if (!user)
        return std::unexpected("cannot read this process's user: " +
                               windows::last_error_text(GetLastError()));
    auto sid = windows::sid_text(*user);
    if (!sid) return std::unexpected(sid.error());
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return std::unexpected("cannot read this process's session: " +
                               windows::last_error_text(GetLastError()));
    return "\\\\.\\pipe\\" + identifier + "-" + *sid + "-" + std::to_string(session) + ".instance";
}

InstanceStart start_single_instance(const std::string& pipe_name, const SecondStart& this_start,
                                    SecondStartHandler on_second_start) {
    const auto user = windows::this_user();
    if (!user)
        return {nullptr, false,
                "cannot read this process's user: " + windows::last_error_text(GetLastError())};
    const std::wstring name = windows::wide(pipe_name);
    const std::string line = encode_second_start(this_start);
    // A second round when the running instance ended between our two steps.
    for (int round = 0; round < 2; ++round) {
        auto claimed = windows::claim(name, *user);
        if (claimed) {
            windows::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!stop)
                return {nullptr, false,
                        "cannot create an event: " + windows::last_error_text(GetLastError())};
            return {std::make_unique<windows::PipeServer>(name, std::move(*claimed), std::move(stop), *user,
                                                          std::move(on_second_start)),
                    false,
                    {}};
        }
        if (!claimed.error().taken) return {nullptr, false, claimed.error().text};
        auto handed = windows::hand_over(name, line, *user);
        if (!handed) return {nullptr, false, handed.error()};
        if (handed->delivered) return {nullptr, true, handed->problem};
    }
    return {nullptr, false, pipe_name + " came and went while this start looked at it"};
}

}  // namespace tq::platform
