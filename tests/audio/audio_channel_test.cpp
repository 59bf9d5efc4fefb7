#include "audio/audio_channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tq::audio {
namespace {

// The hook is how an event loop that cannot block in recv() learns that a chunk came or that the
// senders are gone; once removed it must never run again.
TEST(AudioChannelReadyHook, RunsPerChunkAndAtTheLastSenderOnlyWhileSet) {
    auto [sender, receiver] = make_audio_channel();
    int calls = 0;
    receiver.set_ready_hook([&calls] { ++calls; });
    std::optional<AudioSender> clone = sender;
    EXPECT_TRUE(sender.send({1}));
    EXPECT_TRUE(clone->send({2}));
    EXPECT_EQ(calls, 2);

    clone.reset();  // another sender is still there
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(receiver.is_closed());

    receiver.set_ready_hook(nullptr);
    EXPECT_TRUE(sender.send({3}));
    EXPECT_EQ(calls, 2);

    receiver.set_ready_hook([&calls] { ++calls; });
    { AudioSender last = std::move(sender); }
    EXPECT_EQ(calls, 3);
    // Closed only once the queued chunks are taken.
    EXPECT_FALSE(receiver.is_closed());
    std::vector<AudioChunk> taken;
    while (auto chunk = receiver.try_recv()) taken.push_back(*chunk);
    EXPECT_EQ(taken, (std::vector<AudioChunk>{{1}, {2}, {3}}));
    EXPECT_TRUE(receiver.is_closed());
}

}  // namespace
}  // namespace tq::audio
