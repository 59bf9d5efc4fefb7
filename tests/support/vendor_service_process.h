/*
 * Spawns the service with its stdout on a pipe and passes it fixed credentials, the signing
 * secret, the transcript and a request log path inside a private temporary folder. The constructor
 * blocks until the service prints its two port numbers, then keeps the API one as an HTTPS
 * loopback base URL. The static helpers build access tokens signed with the same secret and
 * one-second PCM recordings. Destruction terminates and reaps the process before the folder is
 * removed.
 */
#pragma once
// The loopback vendor service stand-in (tq_vendor_service) as a process of its own, on ports the
// system picks, for tests of the program's engines against it: started by the constructor, stopped
// (SIGTERM) by the destructor, with more options when given (e.g. --recognize GRAMMAR). The test
// target defines TQ_VENDOR_SERVICE as the program's path.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/jwt.h"
#include "support/temp_dir.h"

namespace tq::testing {

class VendorServiceProcess {
public:
    // Passed as --jwt-secret; access_token signs with it by default, so default tokens carry the
    // key the service was given.
    static constexpr const char* kSecret = "engine-test-secret";
    static constexpr const char* kTranscript = "spoken words arrive";

    explicit VendorServiceProcess(const std::vector<std::string>& more_options = {})
        : m_dir("tq-vendor-service") {
        // out[1] becomes the child's stdout; out[0] is the parent's end for reading the ports.
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string cert = cert_path(), log = (m_dir.path() / "requests.log").string();
        std::vector<std::string> args = {TQ_VENDOR_SERVICE,
                                         "--api-port",
                                         "0",
                                         "--auth-port",
                                         "0",
                                         "--cert",
                                         cert,
                                         "--origin",
                                         "tallowquill://localhost",
                                         "--jwt-secret",
                                         kSecret,
                                         "--transcript",
                                         kTranscript,
                                         "--log",
                                         log,
                                         "--email",
                                         "a@b.invalid",
                                         "--password",
                                         "pw"};
        args.insert(args.end(), more_options.begin(), more_options.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, so TQ_VENDOR_SERVICE must be a path to the program;
        // stderr stays inherited.
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + args[0]);
        }
        FILE* ports = ::fdopen(out[0], "r");
        unsigned api = 0, auth = 0;
        // Expects two unsigned numbers, API port then auth port, separated by whitespace; the
        // fclose below also closes out[0].
        const bool read = std::fscanf(ports, "%u %u", &api, &auth) == 2;
        std::fclose(ports);
        if (!read) throw std::runtime_error("the vendor service printed no ports");
        m_api_base = "https://127.0.0.1:" + std::to_string(api);
    }
    // waitpid blocks until the service has exited and reaps it.
    ~VendorServiceProcess() {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    VendorServiceProcess(const VendorServiceProcess&) = delete;
    VendorServiceProcess& operator=(const VendorServiceProcess&) = delete;

    [[nodiscard]] const std::string& api_base() const { return m_api_base; }
    [[nodiscard]] std::string cert_path() const { return (m_dir.path() / "ca.pem").string(); }

    // An access token as the sign-in service issues them, valid for ten minutes.
    [[nodiscard]] static std::string access_token(const char* secret = kSecret) {
        // Seconds since the epoch, the unit the exp claim uses.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        return fakes::sign_jwt({{"role", "authenticated"}, {"aud", "authenticated"}, {"exp", now + 600}},
                               secret);
    }

    // One second of 16 kHz mono 16-bit PCM: a loud tone, or silence.
    [[nodiscard]] static std::vector<std::uint8_t> pcm(bool sound) {
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 16000; ++i) {
            // A square wave of 16 samples at +6000, then 16 at −6000: a period of 32 samples,
            // which is 500 Hz at 16 kHz.
            const auto sample = static_cast<std::int16_t>(sound ? (i % 32 < 16 ? 6000 : -6000) : 0);
            // Low byte first, so 16000 samples become 32000 little-endian bytes.
            bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
        return bytes;
    }

private:
    // Declared first, so it is built before the constructor body calls cert_path and destroyed
    // only after the destructor has reaped the process.
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_api_base;
};

}  // namespace tq::testing
