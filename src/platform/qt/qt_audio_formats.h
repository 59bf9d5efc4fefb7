#pragma once
// Pure translations between Qt Multimedia's audio descriptions and the layer's types, and the
// cutting of a byte stream into whole frames. No device access; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QAudioFormat>
#include <QList>

#include "platform/audio_input.h"

namespace tq::platform::qt {

// UInt8, Int16, Int32, Float; nothing for Unknown.
[[nodiscard]] std::optional<SampleFormatTag> to_tag(QAudioFormat::SampleFormat format);
// The reverse; nothing for the formats Qt cannot deliver.
[[nodiscard]] std::optional<QAudioFormat::SampleFormat> to_qt(SampleFormatTag format);

// Qt describes a device by one channel range, one rate range and a set of formats; the layer lists
// one range per channel count and format, by channel count first. Counts or rates that do not fit
// the layer's types are left out.
[[nodiscard]] std::vector<InputConfigRange> config_ranges(int min_channels, int max_channels, int min_rate,
                                                          int max_rate,
                                                          const QList<QAudioFormat::SampleFormat>& formats);

// Qt hands over captured audio as bytes in whatever pieces it read; the callbacks want whole
// frames. Keeps the bytes of an incomplete frame for the next piece.
class FrameAssembler {
public:
    explicit FrameAssembler(std::size_t frame_bytes) : m_frame_bytes(frame_bytes == 0 ? 1 : frame_bytes) {}
    // The whole frames completed by this piece, as bytes (empty when none was completed). The
    // answer stays valid until the next call.
    std::span<const std::byte> push(std::span<const std::byte> piece);

private:
    std::size_t m_frame_bytes;
    std::vector<std::byte> m_buffer;
    std::size_t m_handed_out = 0;  // bytes at the front of m_buffer given out by the last push
};

}  // namespace tq::platform::qt
