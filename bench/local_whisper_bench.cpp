// The local engine: one cold transcription (model load included) of 10 s of speech with the
// synthetic full-size base.en model, against whisper.cpp's own command-line program on the same
// audio, model, thread count and decoding parameters. For information: a warm second transcription
// (model already loaded), and the cost of flash attention off (the engine's setting) against
// whisper.cpp's default, both on the command-line program.
//
//   local_whisper_bench <model> <whisper-cli> <speech.wav> <speech.raw>
//
// The raw file is the WAV's 16 kHz mono 16-bit samples. The synthetic decoder says the same
// 36-token sentence for any audio and then ends the segment, so both sides decode the same tokens.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/processors.h"
#include "local_whisper/local_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the program with its output discarded; the wall time of the whole process, or -1.
double run_process(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: local_whisper_bench <model> <whisper-cli> <speech.wav> <speech.raw>\n");
        return 2;
    }
    const std::filesystem::path model = argv[1];
    std::ifstream raw(argv[4], std::ios::binary);
    const std::vector<std::uint8_t> pcm{std::istreambuf_iterator<char>(raw),
                                        std::istreambuf_iterator<char>()};
    const int threads = static_cast<int>(tq::available_processors());

    // The engine's decoding parameters of the first pass, as the command-line program spells them;
    // greedy (-bs 1, where whisper-cli defaults to a beam search), -mc 0 keeps past text out of the
    // prompt, and one 10 s window is one segment without timestamps.
    const std::vector<std::string> cli = {
        argv[2], "-m",   argv[1], "-f",  argv[3], "-t",  std::to_string(threads),
        "-l",    "en",   "-nt",   "-bs", "1",     "-bo", "1",
        "-tp",   "0",    "-tpi",  "0.2", "-et",   "2.8", "-lpt",
        "-1",    "-nth", "0.2",   "-mc", "0",     "-np"};
    std::vector<std::string> cli_no_flash = cli;
    cli_no_flash.push_back("-nfa");

    // A warm-up of the page cache and the CPU before anything is timed.
    {
        tq::local_whisper::LocalContextSlot slot;
        auto text = tq::local_whisper::transcribe_pcm_local(slot, model, pcm, "en");
        if (!text) {
            std::fprintf(stderr, "local_whisper_bench: %s\n", text.error().c_str());
            return 1;
        }
        if (run_process(cli_no_flash) < 0) {
            std::fprintf(stderr, "local_whisper_bench: %s failed\n", argv[2]);
            return 1;
        }
    }

    std::vector<double> ours_cold, ours_warm, cli_fa_off, cli_fa_on;
    for (int run = 0; run < kRuns; ++run) {
        tq::local_whisper::LocalContextSlot slot;
        auto start = Clock::now();
        auto text = tq::local_whisper::transcribe_pcm_local(slot, model, pcm, "en");
        ours_cold.push_back(ms_since(start));
        start = Clock::now();
        auto again = tq::local_whisper::transcribe_pcm_local(slot, model, pcm, "en");
        ours_warm.push_back(ms_since(start));
        if (!text || !again) return 1;
        cli_fa_off.push_back(run_process(cli_no_flash));
        cli_fa_on.push_back(run_process(cli));
    }
    const double cold = median(ours_cold), warm = median(ours_warm);
    const double off = median(cli_fa_off), on = median(cli_fa_on);

    std::printf("# local engine: 10 s of espeak-ng speech, synthetic base.en model (36 tokens), %d threads\n",
                threads);
    std::printf("# median of %d runs each, interleaved; anchor whisper-cli (process wall time)\n", kRuns);
    std::printf("%-34s %12.1f ms %12.1f ms %10.2f\n", "local transcription, cold", cold, off, cold / off);
    std::printf("%-34s %12.1f ms %12.1f ms %10.2f\n", "local transcription, warm (info)", warm, off,
                warm / off);
    std::printf("%-34s %12.1f ms %12.1f ms %10.2f\n", "whisper-cli flash attn off/on (info)", off, on,
                off / on);
    return 0;
}
