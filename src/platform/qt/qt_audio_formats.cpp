/*
 * Maps sample formats between Qt and the layer, expands Qt's device ranges into one entry per
 * channel count and format, and regroups captured bytes into whole frames.
 */
#include "platform/qt/qt_audio_formats.h"

#include <algorithm>
#include <limits>

namespace tq::platform::qt {

std::optional<SampleFormatTag> to_tag(QAudioFormat::SampleFormat format) {
    switch (format) {
        case QAudioFormat::UInt8:
            return SampleFormatTag::U8;
        case QAudioFormat::Int16:
            return SampleFormatTag::I16;
        case QAudioFormat::Int32:
            return SampleFormatTag::I32;
        case QAudioFormat::Float:
            return SampleFormatTag::F32;
        default:
            return std::nullopt;
    }
}

std::optional<QAudioFormat::SampleFormat> to_qt(SampleFormatTag format) {
    switch (format) {
        case SampleFormatTag::U8:
            return QAudioFormat::UInt8;
        case SampleFormatTag::I16:
            return QAudioFormat::Int16;
        case SampleFormatTag::I32:
            return QAudioFormat::Int32;
        case SampleFormatTag::F32:
            return QAudioFormat::Float;
        default:
            return std::nullopt;
    }
}

std::vector<InputConfigRange> config_ranges(int min_channels, int max_channels, int min_rate, int max_rate,
                                            const QList<QAudioFormat::SampleFormat>& formats) {
    std::vector<InputConfigRange> ranges;
    // A negative or inverted rate range gives no entries; a minimum rate of zero is kept.
    if (min_rate < 0 || max_rate < min_rate) return ranges;
    min_channels = std::max(min_channels, 1);
    max_channels = std::min(max_channels, static_cast<int>(std::numeric_limits<std::uint16_t>::max()));
    // Example: channels 1 to 2 with Int16 and Float give (1, I16), (1, F32), (2, I16), (2, F32);
    // an empty format list gives nothing.
    for (int channels = min_channels; channels <= max_channels; ++channels) {
        for (QAudioFormat::SampleFormat format : formats) {
            auto tag = to_tag(format);
            if (!tag) continue;
            ranges.push_back({static_cast<std::uint16_t>(channels), static_cast<std::uint32_t>(min_rate),
                              static_cast<std::uint32_t>(max_rate), *tag});
        }
    }
    return ranges;
}

std::span<const std::byte> FrameAssembler::push(std::span<const std::byte> piece) {
    // Drops the bytes handed out by the previous call, keeping only the partial frame that
    // followed them.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_handed_out));
    m_buffer.insert(m_buffer.end(), piece.begin(), piece.end());
    // Keeps the largest whole-frame prefix. Example: with 4-byte frames, 2 kept bytes plus a
    // 7-byte piece make 9, so 8 go out and 1 waits.
    m_handed_out = m_buffer.size() - m_buffer.size() % m_frame_bytes;
    return std::span<const std::byte>(m_buffer.data(), m_handed_out);
}

}  // namespace tq::platform::qt
