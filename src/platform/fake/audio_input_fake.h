#pragma once
// A scripted audio-capture layer for tests: devices whose names, configuration listings, default
// configuration and stream failures the test sets, and streams that the test feeds by hand with
// buffers of any sample format.
//
// Thread-safe: the program queries and builds from its own threads while the test feeds. The
// callbacks run on the thread that calls feed() or fail(), standing in for the layer's thread.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input.h"

namespace tq::platform::fake {

// One stream the program built, as the test sees it.
class FakeStream {
public:
    FakeStream(StreamConfig stream_config, SampleFormatTag stream_format, DataCallback on_data,
               ErrorCallback on_error)
        : config(stream_config),
          format(stream_format),
          m_on_data(std::move(on_data)),
          m_on_error(std::move(on_error)) {}

    const StreamConfig config;
    const SampleFormatTag format;

    // Delivers one buffer; ignored (answers false) unless the stream plays and is not closed.
    bool feed(const InputSamples& samples);
    // Reports a stream error through the error callback.
    void fail(const std::string& error);

    [[nodiscard]] bool playing() const;
    [[nodiscard]] bool closed() const;
    // Waits until the stream is closed; false when that did not happen within a generous limit
    // (a hang guard, not a timing check).
    bool wait_closed();

    // Called by the fake layer.
    void set_playing();
    void set_closed();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::mutex m_callback_mutex;  // one callback at a time, as on the layer's thread
    bool m_playing = false;
    bool m_closed = false;
    DataCallback m_on_data;
    ErrorCallback m_on_error;
};

class FakeAudioDevice : public AudioDevice {
public:
    explicit FakeAudioDevice(std::string device_name) : m_name(std::move(device_name)) {}

    // --- script (set before the program uses the device) ---------------------------------------------
    void set_name(std::expected<std::string, std::string> value);
    // Each call of supported_input_configs() answers the next listing; the last one repeats.
    void set_config_listings(std::vector<std::expected<std::vector<InputConfigRange>, std::string>> listings);
    void set_default_config(std::expected<InputConfig, std::string> value);
    void set_build_error(std::optional<std::string> error);
    void set_play_error(std::optional<std::string> error);

    // --- what the program did ---------------------------------------------------------------------
    // The streams built so far, oldest first.
    [[nodiscard]] std::vector<std::shared_ptr<FakeStream>> streams() const;
    // Waits until `count` streams were built (and played, unless playing fails); the last one, or
    // null when that did not happen within a generous limit.
    std::shared_ptr<FakeStream> wait_for_stream(std::size_t count = 1);
    [[nodiscard]] int build_attempts() const;

    // --- AudioDevice -------------------------------------------------------------------------------
    std::expected<std::string, std::string> name() const override;
    std::expected<std::vector<InputConfigRange>, std::string> supported_input_configs() const override;
    std::expected<InputConfig, std::string> default_input_config() const override;
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const StreamConfig& config, SampleFormatTag format, DataCallback on_data,
        ErrorCallback on_error) override;

private:
    friend class FakeInputStream;
    void stream_settled();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::expected<std::string, std::string> m_name;
    mutable std::deque<std::expected<std::vector<InputConfigRange>, std::string>> m_listings{
        std::vector<InputConfigRange>{}};
    std::expected<InputConfig, std::string> m_default = InputConfig{1, 16000, SampleFormatTag::I16};
    std::optional<std::string> m_build_error;
    std::optional<std::string> m_play_error;
    std::vector<std::shared_ptr<FakeStream>> m_streams;
    std::size_t m_settled = 0;  // streams whose play() has returned
    int m_build_attempts = 0;
};

class FakeAudioInput : public AudioInput {
public:
    // The devices in listing order; the default is one of them or another device, or null.
    void set_devices(std::vector<std::shared_ptr<FakeAudioDevice>> devices);
    void set_default(std::shared_ptr<FakeAudioDevice> device);
    void set_list_error(std::optional<std::string> error);

    std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> input_devices() override;
    std::shared_ptr<AudioDevice> default_input_device() override;

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeAudioDevice>> m_devices;
    std::shared_ptr<FakeAudioDevice> m_default;
    std::optional<std::string> m_list_error;
};

}  // namespace tq::platform::fake
