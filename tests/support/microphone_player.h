#pragma once
// For tests on the private PulseAudio daemon (tests/support/with-pulseaudio): speech made with
// espeak-ng, and a player that loops it into the fake microphone's sink until the test ends.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace tq::testing {

// Writes `words` spoken by espeak-ng into `dir`, converted to the microphone's 48 kHz stereo, and
// answers the file; empty when espeak-ng or sox failed.
inline std::filesystem::path make_speech(const std::filesystem::path& dir, const std::string& words) {
    const std::filesystem::path spoken = dir / "spoken.wav";
    const std::filesystem::path wav = dir / "speech48.wav";
    const std::string make = "espeak-ng -v en-us -s 140 -w '" + spoken.string() + "' '" + words +
                             "' && sox '" + spoken.string() + "' -r 48000 -c 2 -b 16 '" + wav.string() + "'";
    if (std::system(make.c_str()) != 0) return {};
    return wav;
}

// paplay in a loop into the microphone's sink, in a process group of its own that ends with it.
class MicrophonePlayer {
public:
    explicit MicrophonePlayer(const std::filesystem::path& wav) {
        const std::string loop =
            "while :; do paplay --latency-msec=20 --device=micsink '" + wav.string() + "'; done";
        const char* argv[] = {"sh", "-c", loop.c_str(), nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawnp(&m_pid, "sh", nullptr, &attr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~MicrophonePlayer() {
        if (m_pid <= 0) return;
        ::kill(-m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    MicrophonePlayer(const MicrophonePlayer&) = delete;
    MicrophonePlayer& operator=(const MicrophonePlayer&) = delete;
    [[nodiscard]] bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

}  // namespace tq::testing
