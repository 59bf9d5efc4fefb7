/*
 * Appends each captured mono block to the recording and, when a tap is attached, to the tap's
 * pending buffer, sending every full chunk as little-endian bytes. flush_tap_slot sends the
 * remainder at the end. Both take the tap slot's lock before the pending buffer's.
 */
#include "audio/stream_tap.h"

#include <algorithm>
#include <cmath>

#include "audio/pcm_conversion.h"

namespace tq::audio {

std::size_t chunk_samples_for_rate(std::uint32_t sample_rate) {
    const double samples = std::round(static_cast<double>(sample_rate) * 0.2);
    // A rate of 0 gives a product of 0, so the 160 floor applies; at 500 Hz, 100 is raised to 160
    // as well.
    return std::max<std::size_t>(samples > 0.0 ? static_cast<std::size_t>(samples) : 0, 160);
}

void push_mono_samples(std::span<const std::int16_t> mono, std::vector<std::int16_t>& recording,
                       TapSlot& stream_tap) {
    recording.insert(recording.end(), mono.begin(), mono.end());

    auto tap_guard = stream_tap.lock();
    if (tap_guard.poisoned() || !*tap_guard) return;
    StreamTap& tap = **tap_guard;
    auto pending = tap.pending.lock();
    if (pending.poisoned()) return;
    pending->insert(pending->end(), mono.begin(), mono.end());
    // A chunk size of 0 is raised to 1, so the loop below always ends.
    const std::size_t chunk = std::max<std::size_t>(tap.chunk_samples, 1);
    std::size_t sent = 0;
    while (pending->size() - sent >= chunk) {
        // A closed receiver drops the chunk; the capture goes on.
        (void)tap.audio_tx.send(
            pcm_to_le_bytes(std::span<const std::int16_t>(*pending).subspan(sent, chunk)));
        sent += chunk;
    }
    // One erase after the loop keeps the spans being sent valid; e.g. 7000 pending with 3200 per
    // chunk sends two chunks and keeps 600.
    pending->erase(pending->begin(), pending->begin() + static_cast<std::ptrdiff_t>(sent));
}

void flush_tap_slot(TapSlot& stream_tap) {
    auto tap_guard = stream_tap.lock();
    if (tap_guard.poisoned() || !*tap_guard) return;
    auto pending = (*tap_guard)->pending.lock();
    if (pending.poisoned() || pending->empty()) return;
    (void)(*tap_guard)->audio_tx.send(pcm_to_le_bytes(*pending));
    pending->clear();
}

}  // namespace tq::audio
