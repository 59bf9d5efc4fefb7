#pragma once
// The live-stream tap: while a streaming session is fed, the capture callback hands it the mono
// samples, and it sends them on in chunks of 16-bit little-endian bytes (200 ms each).
//
// Shared between the recorder's tap slot and the capture callback; `pending` has its own lock,
// taken after the tap slot's. Sending never blocks (the channel is unbounded).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_channel.h"
#include "common/slot.h"

namespace tq::audio {

struct StreamTap {
    StreamTap(AudioSender sender, std::size_t samples_per_chunk)
        : audio_tx(std::move(sender)), chunk_samples(samples_per_chunk) {}

    AudioSender audio_tx;
    Slot<std::vector<std::int16_t>> pending;  // samples that do not fill a chunk yet
    std::size_t chunk_samples;
};

// The recorder's tap slot: empty, or the tap in use.
using TapSlot = Slot<std::shared_ptr<StreamTap>>;

// max(round(rate * 0.2), 160): 3200 at 16000 Hz.
[[nodiscard]] std::size_t chunk_samples_for_rate(std::uint32_t sample_rate);

// The sample sink, called with the recording locked: appends the mono samples to it and, when a
// tap is attached, feeds the tap and sends every full chunk. A poisoned tap slot or pending buffer
// skips the tap; a gone receiver drops the chunks.
void push_mono_samples(std::span<const std::int16_t> mono, std::vector<std::int16_t>& recording,
                       TapSlot& stream_tap);

// Sends what the tap holds as one last chunk and empties it; nothing when the slot is empty, holds
// no samples or a lock is poisoned.
void flush_tap_slot(TapSlot& stream_tap);

}  // namespace tq::audio
