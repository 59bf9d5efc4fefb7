/*
 * Tests the path from captured mono samples to a streaming session. push_mono_samples always
 * appends to the recording and, when the TapSlot holds a usable tap, adds the samples to the tap's
 * pending buffer and sends each full chunk as little-endian bytes over the audio channel.
 * flush_tap_slot sends whatever is left as one short chunk. The tests also cover chunk sizing by
 * rate, an empty slot, a dropped receiver, poisoned locks, the recorder's attach and detach, and
 * the channel's ordering and end.
 */
#include "audio/stream_tap.h"

#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_channel.h"
#include "audio/audio_recorder.h"
#include "../support/poison_slot.h"

namespace tq::audio {
namespace {

using Samples = std::vector<std::int16_t>;

using testing::poison_slot;

// Takes every chunk already queued, stopping at the first empty try_recv, so it never waits for
// more.
std::vector<AudioChunk> drain(AudioReceiver& rx) {
    std::vector<AudioChunk> out;
    while (auto chunk = rx.try_recv()) out.push_back(std::move(*chunk));
    return out;
}

// Consecutive values from first, so a sample's position can be read back from its value;
// ramp(7000, -3500) runs from -3500 to 3499.
Samples ramp(std::size_t n, std::int16_t first = 0) {
    Samples out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// A fifth of the rate rounded to the nearest sample, never below 160: 803 / 5 = 160.6 gives 161,
// while 802 / 5 = 160.4 gives 160.
TEST(StreamTap, ChunkSizeFollowsTheRateWithAFloorOf160) {
    const std::vector<std::pair<std::uint32_t, std::size_t>> cases = {
        {16000, 3200}, {44100, 8820}, {48000, 9600}, {500, 160}, {0, 160}, {803, 161}, {802, 160}};
    for (const auto& [rate, samples] : cases) EXPECT_EQ(chunk_samples_for_rate(rate), samples) << rate;
}

TEST(StreamTap, SendsFullChunksAndFlushesTheRestOnce) {
    auto [tx, rx] = make_audio_channel();
    TapSlot slot;
    *slot.lock() = std::make_shared<StreamTap>(tx, chunk_samples_for_rate(16000));
    Samples recording;

    // At 16000 Hz a chunk is 3200 samples, or 6400 bytes; splitting the input at 1000 shows the
    // pending buffer carries samples across calls.
    const Samples input = ramp(7000, -3500);
    push_mono_samples(std::span(input).first(1000), recording, slot);
    push_mono_samples(std::span(input).subspan(1000), recording, slot);
    EXPECT_EQ(recording, input);

    auto chunks = drain(rx);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 6400u);
    EXPECT_EQ(chunks[1].size(), 6400u);
    // Little-endian bytes of the samples in order: -3500 is 0xF254, sample 3200 is -300 (0xFED4).
    EXPECT_EQ(chunks[0][0], 0x54);
    EXPECT_EQ(chunks[0][1], 0xF2);
    EXPECT_EQ(chunks[1][0], 0xD4);
    EXPECT_EQ(chunks[1][1], 0xFE);
    // 7000 - 2 * 3200 leaves 600 samples pending, which become 1200 bytes once flushed.
    EXPECT_EQ((*slot.lock())->pending.lock()->size(), 600u);

    flush_tap_slot(slot);
    chunks = drain(rx);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size(), 1200u);
    // Rebuilds the first flushed sample from its low byte and its high byte shifted up by 8.
    EXPECT_EQ(static_cast<std::int16_t>(chunks[0][0] | chunks[0][1] << 8), input[6400]);
    // The first flush emptied the pending buffer, so a second one sends nothing.
    flush_tap_slot(slot);
    EXPECT_TRUE(drain(rx).empty());
}

TEST(StreamTap, WithoutAUsableTapOnlyTheRecordingGrows) {
    Samples recording;
    const Samples input = ramp(5000);

    TapSlot empty;
    push_mono_samples(input, recording, empty);
    flush_tap_slot(empty);

    // The session's receiver is gone: chunks are dropped and nothing fails.
    TapSlot orphaned;
    {
        auto [tx, rx] = make_audio_channel();
        *orphaned.lock() = std::make_shared<StreamTap>(tx, 160);
    }
    // Full chunks still leave the buffer though their send fails, so only 5000 % 160 = 40 samples
    // stay pending.
    push_mono_samples(input, recording, orphaned);
    EXPECT_EQ((*orphaned.lock())->pending.lock()->size(), 5000u % 160u);
    flush_tap_slot(orphaned);
    EXPECT_TRUE((*orphaned.lock())->pending.lock()->empty());

    // A poisoned tap slot or pending buffer skips the tap.
    auto [tx, rx] = make_audio_channel();
    TapSlot poisoned_slot;
    *poisoned_slot.lock() = std::make_shared<StreamTap>(tx, 160);
    // With either lock poisoned the tap is skipped, but the recording is still appended to.
    poison_slot(poisoned_slot);
    push_mono_samples(input, recording, poisoned_slot);
    TapSlot poisoned_pending;
    auto tap = std::make_shared<StreamTap>(tx, 160);
    *poisoned_pending.lock() = tap;
    poison_slot(tap->pending);
    push_mono_samples(input, recording, poisoned_pending);
    flush_tap_slot(poisoned_pending);
    EXPECT_TRUE(drain(rx).empty());

    // Four pushes of 5000 samples, and each one reached the recording whatever happened to the
    // tap.
    EXPECT_EQ(recording.size(), 4 * input.size());
}

TEST(StreamTap, RecorderAttachReplacesDetachDropsAndPoisonIsReported) {
    AudioRecorder recorder{RecorderDeps{}};
    auto [first_tx, first_rx] = make_audio_channel();
    auto [second_tx, second_rx] = make_audio_channel();
    ASSERT_TRUE(attach_stream_tap(recorder, first_tx, 500).has_value());
    ASSERT_TRUE(attach_stream_tap(recorder, second_tx, 16000).has_value());
    // 3200 is the 16000 Hz size, so the second attach replaced the first tap rather than adding
    // one.
    EXPECT_EQ((*recorder.stream_tap->lock())->chunk_samples, 3200u);

    Samples recording;
    // 100 samples is less than a chunk, so only the flush sends, and only to the current tap's
    // receiver.
    push_mono_samples(ramp(100), recording, *recorder.stream_tap);
    flush_stream_tap(recorder);
    EXPECT_TRUE(drain(first_rx).empty());
    EXPECT_EQ(drain(second_rx).size(), 1u);

    push_mono_samples(ramp(100), recording, *recorder.stream_tap);
    ASSERT_TRUE(detach_stream_tap(recorder).has_value());
    EXPECT_EQ(*recorder.stream_tap->lock(), nullptr);
    flush_stream_tap(recorder);
    EXPECT_TRUE(drain(second_rx).empty());  // what was pending went with the tap

    // With the slot poisoned, attach and detach return kPoisonedLock.
    poison_slot(*recorder.stream_tap);
    EXPECT_EQ(attach_stream_tap(recorder, first_tx, 16000).error(), kPoisonedLock);
    EXPECT_EQ(detach_stream_tap(recorder).error(), kPoisonedLock);
    flush_stream_tap(recorder);  // does nothing, reports nothing
}

TEST(AudioChannel, DeliversInOrderAndEndsWhenEitherSideIsGone) {
    auto [tx, rx] = make_audio_channel();
    // The producer holds its own copy of tx, so 50 one-byte chunks from another thread must arrive
    // in the order sent.
    std::thread producer([sender = tx] {
        for (std::uint8_t i = 0; i < 50; ++i) EXPECT_TRUE(sender.send({i}));
    });
    for (std::uint8_t i = 0; i < 50; ++i) EXPECT_EQ(rx.recv(), AudioChunk{i});
    producer.join();

    tx.send({99});
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.recv(), AudioChunk{99});  // queued chunks outlive their senders
    EXPECT_EQ(rx.recv(), std::nullopt);    // and then the channel has ended

    auto [tx2, rx2] = make_audio_channel();
    { auto gone = std::move(rx2); }
    // With the receiver gone, send reports failure instead of queueing.
    EXPECT_FALSE(tx2.send({1}));
}

}  // namespace
}  // namespace tq::audio
