/*
 * Exercises the helpers that sit between Qt Multimedia's audio formats and the program's own
 * sample-format tags. The tests cover mapping Qt formats to tags and back, expanding a device's
 * channel and rate limits into one config range per channel count and format, and reassembling
 * arbitrary byte chunks into whole frames. They also pin the upper-case names of the tags and the
 * tag that follows from each buffer's element type. The helper functions in the middle turn
 * integer lists into byte vectors, so the assembler's output can be compared by content.
 */
#include "platform/qt/qt_audio_formats.h"

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace tq::platform::qt {
namespace {

using Tag = SampleFormatTag;

TEST(QtAudioFormats, QtFormatsMapOntoTagsAndBack) {
    struct Case {
        QAudioFormat::SampleFormat qt;
        Tag tag;
    };
    // Only these four formats exist on both sides, so each must map both ways and come back
    // unchanged.
    for (const Case& c : {Case{QAudioFormat::UInt8, Tag::U8}, Case{QAudioFormat::Int16, Tag::I16},
                          Case{QAudioFormat::Int32, Tag::I32}, Case{QAudioFormat::Float, Tag::F32}}) {
        SCOPED_TRACE(static_cast<int>(c.qt));
        EXPECT_EQ(to_tag(c.qt), c.tag);
        EXPECT_EQ(to_qt(c.tag), c.qt);
    }
    EXPECT_EQ(to_tag(QAudioFormat::Unknown), std::nullopt);
    // These six tags have no Qt counterpart, so asking Qt for them answers nullopt rather than a
    // nearby format.
    for (Tag tag : {Tag::I8, Tag::I64, Tag::U16, Tag::U32, Tag::U64, Tag::F64}) {
        SCOPED_TRACE(sample_format_name(tag));
        EXPECT_EQ(to_qt(tag), std::nullopt);
    }
}

TEST(QtAudioFormats, OneRangePerChannelCountAndFormat) {
    // The arguments are the lowest and highest channel count, the lowest and highest rate, then
    // the formats. Unknown is skipped, and the channel count is the outer loop with the format as
    // the inner one, which gives the order of expected.
    auto ranges =
        config_ranges(1, 2, 1, 384000, {QAudioFormat::Int16, QAudioFormat::Unknown, QAudioFormat::Float});
    std::vector<InputConfigRange> expected = {{1, 1, 384000, Tag::I16},
                                              {1, 1, 384000, Tag::F32},
                                              {2, 1, 384000, Tag::I16},
                                              {2, 1, 384000, Tag::F32}};
    EXPECT_EQ(ranges, expected);

    // Qt's "no limit" answers and impossible ranges do not make ranges of zero channels or
    // inverted rates.
    EXPECT_EQ(config_ranges(0, 1, 8000, 8000, {QAudioFormat::UInt8}),
              (std::vector<InputConfigRange>{{1, 8000, 8000, Tag::U8}}));
    // A minimum rate above the maximum, a negative minimum rate, or more minimum than maximum
    // channels each yield no range at all.
    EXPECT_TRUE(config_ranges(1, 2, 48000, 8000, {QAudioFormat::Int16}).empty());
    EXPECT_TRUE(config_ranges(1, 2, -1, 8000, {QAudioFormat::Int16}).empty());
    EXPECT_TRUE(config_ranges(2, 1, 8000, 48000, {QAudioFormat::Int16}).empty());
}

std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// Copies the span returned by push into a vector, so EXPECT_EQ compares contents.
std::vector<std::byte> copy(std::span<const std::byte> span) { return {span.begin(), span.end()}; }

TEST(QtAudioFormats, FrameAssemblerHandsOutWholeFramesInOrder) {
    FrameAssembler frames(4);  // e.g. stereo 16-bit
    EXPECT_TRUE(frames.push(bytes({1, 2, 3})).empty());
    // Trace: 3 bytes are held from the first push, and 6 more make 9. Two 4-byte frames (8 bytes)
    // go out, and byte 9 is kept.
    EXPECT_EQ(copy(frames.push(bytes({4, 5, 6, 7, 8, 9}))), bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    // Byte 9 plus these three completes exactly one frame, leaving nothing held, so the next
    // aligned push passes through whole.
    EXPECT_EQ(copy(frames.push(bytes({10, 11, 12}))), bytes({9, 10, 11, 12}));
    EXPECT_TRUE(frames.push({}).empty());
    EXPECT_EQ(copy(frames.push(bytes({13, 14, 15, 16}))), bytes({13, 14, 15, 16}));
}

TEST(SampleFormatName, UpperCaseNamesAndBufferTags) {
    const std::vector<std::pair<Tag, std::string_view>> names = {
        {Tag::I8, "I8"},   {Tag::I16, "I16"}, {Tag::I32, "I32"}, {Tag::I64, "I64"}, {Tag::U8, "U8"},
        {Tag::U16, "U16"}, {Tag::U32, "U32"}, {Tag::U64, "U64"}, {Tag::F32, "F32"}, {Tag::F64, "F64"}};
    for (const auto& [tag, name] : names) EXPECT_EQ(sample_format_name(tag), name);

    // A buffer's tag follows its sample type.
    const std::vector<std::pair<InputSamples, Tag>> buffers = {
        {std::span<const std::int8_t>(), Tag::I8},    {std::span<const std::int16_t>(), Tag::I16},
        {std::span<const std::int32_t>(), Tag::I32},  {std::span<const std::int64_t>(), Tag::I64},
        {std::span<const std::uint8_t>(), Tag::U8},   {std::span<const std::uint16_t>(), Tag::U16},
        {std::span<const std::uint32_t>(), Tag::U32}, {std::span<const std::uint64_t>(), Tag::U64},
        {std::span<const float>(), Tag::F32},         {std::span<const double>(), Tag::F64}};
    // format_of decides from the span's element type alone; every span here is empty, so the
    // contents play no part.
    for (const auto& [buffer, tag] : buffers) EXPECT_EQ(format_of(buffer), tag) << sample_format_name(tag);
}

}  // namespace
}  // namespace tq::platform::qt
