#pragma once
// The audio-capture layer: input devices, their formats and input streams.
//
// The layer owns the thread that runs every stream's data and error callbacks; a callback must not
// call back into the layer. Device queries and stream calls may come from any other thread. Every
// failure is the layer's own text, which callers pass on unchanged.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tq::platform {

// A sample format as the layer reports it. The order matches the alternatives of InputSamples.
enum class SampleFormatTag { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// The upper-case name: "I8", "I16", ... "F64".
[[nodiscard]] std::string_view sample_format_name(SampleFormatTag format);

// One supported input-configuration range of a device.
struct InputConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;  // Hz
    std::uint32_t max_sample_rate = 0;  // Hz
    SampleFormatTag sample_format = SampleFormatTag::I16;

    friend bool operator==(const InputConfigRange&, const InputConfigRange&) = default;
};

// One concrete input configuration.
struct InputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;  // Hz
    SampleFormatTag sample_format = SampleFormatTag::I16;

    friend bool operator==(const InputConfig&, const InputConfig&) = default;
};

// What a stream is opened with; the buffer size is always the layer's default.
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;  // Hz
};

// One buffer of interleaved samples in the stream's format; valid only during the callback.
using InputSamples =
    std::variant<std::span<const std::int8_t>, std::span<const std::int16_t>, std::span<const std::int32_t>,
                 std::span<const std::int64_t>, std::span<const std::uint8_t>, std::span<const std::uint16_t>,
                 std::span<const std::uint32_t>, std::span<const std::uint64_t>, std::span<const float>,
                 std::span<const double>>;

// The format tag of a buffer.
[[nodiscard]] inline SampleFormatTag format_of(const InputSamples& samples) {
    return static_cast<SampleFormatTag>(samples.index());
}

using DataCallback = std::function<void(const InputSamples& samples)>;
using ErrorCallback = std::function<void(const std::string& error)>;

// A built input stream. Not started until play(); close() (or destruction) stops it, and once it
// has returned no callback of this stream runs any more.
class InputStream {
public:
    virtual ~InputStream() = default;
    [[nodiscard]] virtual std::expected<void, std::string> play() = 0;
    virtual void close() = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // The friendly name of the capture endpoint.
    [[nodiscard]] virtual std::expected<std::string, std::string> name() const = 0;
    [[nodiscard]] virtual std::expected<std::vector<InputConfigRange>, std::string> supported_input_configs()
        const = 0;
    [[nodiscard]] virtual std::expected<InputConfig, std::string> default_input_config() const = 0;
    // The callbacks run on the layer's thread, one buffer at a time.
    [[nodiscard]] virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const StreamConfig& config, SampleFormatTag format, DataCallback on_data, ErrorCallback on_error) = 0;
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // In the layer's order.
    [[nodiscard]] virtual std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string>
    input_devices() = 0;
    // Null when there is no input device.
    [[nodiscard]] virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
};

// The platform's layer (Qt Multimedia). Cheap to create: nothing touches the audio system before
// the first call.
[[nodiscard]] std::shared_ptr<AudioInput> create_audio_input();

}  // namespace tq::platform
