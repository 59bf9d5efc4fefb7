// The cost of one batch upload: transcribe_batch with 60 s of 16 kHz mono 16-bit PCM against the
// loopback HTTPS stand-in of "/transcribe", which answers at once, beside copying the same bytes.
// Each upload builds a new client, so the time includes the TCP and TLS set-up as in real use.
// Prints one line: name, ours, anchor, ratio.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fakes/vendor_server.h"
#include "lib/batch_engine.h"

namespace {

constexpr std::size_t kSeconds = 60;
constexpr std::size_t kBytes = kSeconds * 16000 * 2;
constexpr int kRuns = 15;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::vector<std::uint8_t> pcm(kBytes);
    std::uint32_t noise = 12345;
    for (auto& byte : pcm) {
        noise = noise * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(noise >> 24);
    }
    tq::fakes::VendorServer server;
    const tq::BatchUploadSettings settings{server.base_url(), std::chrono::milliseconds{120'000},
                                           server.ca_pem()};

    std::vector<double> ours;
    std::vector<double> anchor;
    std::vector<std::uint8_t> target(kBytes);
    unsigned checksum = 0;
    for (int run = -1; run < kRuns; ++run) {  // run -1 warms up: page faults, libcurl's and OpenSSL's set-up
        std::vector<std::uint8_t> handed_over = pcm;  // the caller hands its buffer over; not timed
        auto start = std::chrono::steady_clock::now();
        const auto text = tq::transcribe_batch(std::move(handed_over), 16000, 1, "en", "bench-token",
                                               std::nullopt, settings);
        const double upload_ms = milliseconds_since(start);
        if (!text) {
            std::fprintf(stderr, "batch upload failed: %s\n", text.error().c_str());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        std::memcpy(target.data(), pcm.data(), kBytes);
        const double copy_ms = milliseconds_since(start);
        checksum += target[static_cast<std::size_t>(run + 1) * 997 % kBytes];
        if (run >= 0) {
            ours.push_back(upload_ms);
            anchor.push_back(copy_ms);
        }
    }
    const double ours_ms = median(ours);
    const double anchor_ms = median(anchor);
    std::printf(
        "# batch upload: 60 s of 16 kHz mono PCM (%zu bytes) to a loopback HTTPS server that answers at "
        "once;\n",
        kBytes);
    std::printf("# anchor: copying the same bytes; median of %d runs each, interleaved (checksum %u)\n",
                kRuns, checksum);
    std::printf("%-34s %12.2f ms %12.2f ms %10.1f\n", "batch upload 60 s PCM", ours_ms, anchor_ms,
                ours_ms / anchor_ms);
    return 0;
}
