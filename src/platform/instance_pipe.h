#pragma once
// One running instance per user and session on Windows, over a named pipe of our own. Pipe names
// are shared by every user and session of a machine, so the guard does not trust the name alone:
// - the name carries the user's SID and the session id;
// - the running instance creates the pipe as its first and only instance, with a security
//   descriptor that admits this user alone; a name that is already taken is never listened on;
// - a later start hands over only to a pipe whose server process runs as this user and whose
//   security admits nobody else, and the running instance reads only from this user's processes.
// Otherwise the start runs without the guard and says why: better two instances than one that
// another user can stop or feed.
//
// The message is encode_second_start()'s line, answered with kSecondStartAcknowledgement. Every
// wait is bounded: connecting (2 s), writing and the acknowledgement (5 s), and the running
// instance's reading of one later start (5 s).

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/second_start.h"

namespace tq::platform {

// "\\.\pipe\<identifier>-<user SID>-<session id>.instance"; fails with the reason when the
// process's user or session cannot be read or the identifier holds a backslash.
[[nodiscard]] std::expected<std::string, std::string> instance_pipe_name(const std::string& identifier);

// Called on the running instance's pipe thread with each later start it acknowledged.
using SecondStartHandler = std::function<void(SecondStart start)>;

// The running instance's end of the pipe. It owns the pipe (the name stays taken while it lives)
// and a thread that serves one later start at a time; should waiting for a client fail, it listens
// again on a new instance of the pipe after a short pause. The destructor stops the thread, bounded.
class InstancePipeServer {
public:
    virtual ~InstancePipeServer() = default;
};

struct InstanceStart {
    // Set when this start is the running instance.
    std::unique_ptr<InstancePipeServer> server;
    // True when this user's running instance took this start: the start ends.
    bool handed_over = false;
    // Why this start runs without the guard (no server, not handed over), or what went wrong after
    // the running instance took the connection (handed over). Empty otherwise.
    std::string problem;
};

// Takes the pipe, or hands `this_start` to this user's running instance that holds it. Runs on the
// caller's thread for at most a few seconds.
[[nodiscard]] InstanceStart start_single_instance(const std::string& pipe_name, const SecondStart& this_start,
                                                  SecondStartHandler on_second_start);

}  // namespace tq::platform
