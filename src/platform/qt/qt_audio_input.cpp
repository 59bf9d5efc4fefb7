/*
 * Implements audio capture on Qt Multimedia, running every Qt call on one shared AudioThread and
 * waiting for it there. A false result from that run means there is no application, and it is
 * reported as kNoApplication. QtAudioInput lists devices and picks the default, QtAudioDevice
 * answers format queries and builds streams, and each stream pairs a QAudioSource with a
 * CaptureSink that the source writes into. The sink turns Qt's byte pieces into typed whole frames
 * and calls the data callback on the audio thread. Source errors reach the error callback through
 * the source's stateChanged signal.
 */
#include "platform/qt/qt_audio_input.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include "platform/qt/audio_thread.h"
#include "platform/qt/default_input.h"
#include "platform/qt/qt_audio_formats.h"

namespace tq::platform::qt {
namespace {

constexpr const char* kNoApplication = "The audio system is not available before the application has started";

// Values the switch does not list fall through to the generic text.
std::string error_text(QAudio::Error error) {
    switch (error) {
        case QAudio::NoError:
            return "no error";
        case QAudio::OpenError:
            return "The audio input device could not be opened";
        case QAudio::IOError:
            return "Reading from the audio input device failed";
        case QAudio::UnderrunError:
            return "The audio input device stopped delivering data";
        case QAudio::FatalError:
            return "The audio input device failed and cannot be used";
    }
    return "Unknown audio input error";
}

// Receives what QAudioSource pushes, on the layer's thread, and hands whole frames of typed
// samples to the data callback.
template <typename T>
class CaptureSink : public QIODevice {
public:
    // One frame holds one sample per channel: 16-bit stereo makes 4 bytes.
    CaptureSink(std::uint16_t channels, DataCallback on_data)
        : m_frames(sizeof(T) * channels), m_on_data(std::move(on_data)) {}

protected:
    // The sink is only ever written to, so reads fail.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override {
        if (length <= 0) return 0;
        auto frames = m_frames.push(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data),
                                                               static_cast<std::size_t>(length)));
        if (!frames.empty()) {
            // Copying into a vector of T gives aligned samples whatever the alignment of Qt's
            // buffer; the vector is reused across calls.
            m_samples.resize(frames.size() / sizeof(T));
            std::memcpy(m_samples.data(), frames.data(), m_samples.size() * sizeof(T));
            m_on_data(InputSamples(std::span<const T>(m_samples)));
        }
        // Reports the whole piece as taken, including the bytes of an unfinished frame kept in the
        // assembler.
        return length;
    }

private:
    FrameAssembler m_frames;
    std::vector<T> m_samples;
    DataCallback m_on_data;
};

// Null for a tag outside the four, which build_input_stream has already refused through to_qt.
std::unique_ptr<QIODevice> make_sink(SampleFormatTag format, std::uint16_t channels, DataCallback on_data) {
    switch (format) {
        case SampleFormatTag::U8:
            return std::make_unique<CaptureSink<std::uint8_t>>(channels, std::move(on_data));
        case SampleFormatTag::I16:
            return std::make_unique<CaptureSink<std::int16_t>>(channels, std::move(on_data));
        case SampleFormatTag::I32:
            return std::make_unique<CaptureSink<std::int32_t>>(channels, std::move(on_data));
        case SampleFormatTag::F32:
            return std::make_unique<CaptureSink<float>>(channels, std::move(on_data));
        default:
            return nullptr;
    }
}

class QtInputStream : public InputStream {
public:
    // Built on the layer's thread by QtAudioDevice::build_input_stream.
    QtInputStream(std::shared_ptr<AudioThread> thread, std::unique_ptr<QAudioSource> source,
                  std::unique_ptr<QIODevice> sink, ErrorCallback on_error)
        : m_thread(std::move(thread)), m_source(std::move(source)), m_sink(std::move(sink)) {
        QAudioSource* raw = m_source.get();
        // The source is the connection's context object, so the handler goes away with the source.
        QObject::connect(raw, &QAudioSource::stateChanged, raw,
                         [raw, on_error = std::move(on_error)](QAudio::State state) {
                             // Only a stop that carries an error is reported; stopping a healthy
                             // stream leaves NoError.
                             if (state == QAudio::StoppedState && raw->error() != QAudio::NoError) {
                                 on_error(error_text(raw->error()));
                             }
                         });
    }
    // Closing on destruction stops Qt from delivering data to a sink that is about to be freed.
    ~QtInputStream() override { close(); }

    std::expected<void, std::string> play() override {
        std::optional<std::string> failure;
        bool ran = m_thread->run([&] {
            if (!m_source) {
                failure = "The input stream is closed";
                return;
            }
            // Opened on the first play; a sink still open from an earlier play is reused.
            if (!m_sink->isOpen() && !m_sink->open(QIODevice::WriteOnly)) {
                failure = "The capture buffer could not be opened";
                return;
            }
            // Push mode: the source writes into the sink, and a failed start shows at once in
            // error().
            m_source->start(m_sink.get());
            if (m_source->error() != QAudio::NoError) failure = error_text(m_source->error());
        });
        // failure is only set inside the run, so a run that did not happen is reported first.
        if (!ran) return std::unexpected(kNoApplication);
        if (failure) return std::unexpected(std::move(*failure));
        return {};
    }

    void close() override {
        // Makes close idempotent, so the destructor may call it after the owner already did.
        if (m_closed) return;
        m_closed = true;
        // Qt objects go on the thread they live on; after this no more data reaches the sink. (Without
        // an application no stream can have been built.)
        (void)m_thread->run([this] {
            if (m_source) {
                // Disconnecting first keeps the error callback from running during or after the
                // stop.
                m_source->disconnect();
                m_source->stop();
            }
            m_source.reset();
            m_sink.reset();
        });
    }

private:
    std::shared_ptr<AudioThread> m_thread;
    std::unique_ptr<QAudioSource> m_source;
    std::unique_ptr<QIODevice> m_sink;
    bool m_closed = false;  // close() is called by the stream's owner only
};

class QtAudioDevice : public AudioDevice {
public:
    QtAudioDevice(std::shared_ptr<AudioThread> thread, QAudioDevice device)
        : m_thread(std::move(thread)), m_device(std::move(device)) {}

    std::expected<std::string, std::string> name() const override {
        if (m_device.isNull()) return std::unexpected("The audio input device is no longer available");
        return m_device.description().toStdString();
    }

    std::expected<std::vector<InputConfigRange>, std::string> supported_input_configs() const override {
        if (m_device.isNull()) return std::unexpected("The audio input device is no longer available");
        return config_ranges(m_device.minimumChannelCount(), m_device.maximumChannelCount(),
                             m_device.minimumSampleRate(), m_device.maximumSampleRate(),
                             m_device.supportedSampleFormats());
    }

    std::expected<InputConfig, std::string> default_input_config() const override {
        QAudioFormat preferred = m_device.preferredFormat();
        auto tag = to_tag(preferred.sampleFormat());
        if (m_device.isNull() || !preferred.isValid() || !tag) {
            return std::unexpected("The audio input device has no default input format");
        }
        return InputConfig{static_cast<std::uint16_t>(preferred.channelCount()),
                           static_cast<std::uint32_t>(preferred.sampleRate()), *tag};
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const StreamConfig& config, SampleFormatTag format, DataCallback on_data,
        ErrorCallback on_error) override {
        auto qt_format = to_qt(format);
        // Only formats Qt can capture pass here; the rest fail before the audio thread is used.
        if (!qt_format) {
            return std::unexpected("Qt Multimedia cannot capture " + std::string(sample_format_name(format)) +
                                   " samples");
        }
        // The rate is narrowed to int for QAudioFormat, so anything above INT_MAX is refused here,
        // as are zero channels and a zero rate.
        if (config.channels == 0 || config.sample_rate == 0 || config.sample_rate > 0x7fffffffU) {
            return std::unexpected("The stream configuration " + std::to_string(config.sample_rate) +
                                   " Hz, " + std::to_string(config.channels) + " channels is not valid");
        }
        QAudioFormat wanted;
        wanted.setSampleRate(static_cast<int>(config.sample_rate));
        wanted.setChannelCount(config.channels);
        wanted.setSampleFormat(*qt_format);

        std::expected<std::unique_ptr<InputStream>, std::string> built =
            std::unexpected("The input stream could not be built");
        bool ran = m_thread->run([&] {
            if (m_device.isNull()) {
                built = std::unexpected("The audio input device is no longer available");
                return;
            }
            if (!m_device.isFormatSupported(wanted)) {
                built = std::unexpected("The audio input device does not support " +
                                        std::to_string(config.sample_rate) + " Hz, " +
                                        std::to_string(config.channels) + " channels, " +
                                        std::string(sample_format_name(format)));
                return;
            }
            // Created inside the run, so the source belongs to the audio thread, where the stream
            // later starts, stops and destroys it.
            auto source = std::make_unique<QAudioSource>(m_device, wanted);
            auto sink = make_sink(format, config.channels, std::move(on_data));
            built = std::make_unique<QtInputStream>(m_thread, std::move(source), std::move(sink),
                                                    std::move(on_error));
        });
        if (!ran) return std::unexpected(kNoApplication);
        return built;
    }

private:
    std::shared_ptr<AudioThread> m_thread;
    QAudioDevice m_device;
};

}  // namespace

// The thread is made once here and shared with every device and stream handed out.
QtAudioInput::QtAudioInput() : m_thread(std::make_shared<AudioThread>()) {}
QtAudioInput::~QtAudioInput() = default;

std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> QtAudioInput::input_devices() {
    QList<QAudioDevice> found;
    if (!m_thread->run([&] { found = QMediaDevices::audioInputs(); })) return std::unexpected(kNoApplication);
    std::vector<std::shared_ptr<AudioDevice>> devices;
    // Each device shares the input's thread, so every stream it builds runs on the same thread.
    devices.reserve(static_cast<std::size_t>(found.size()));
    for (const QAudioDevice& device : found)
        devices.push_back(std::make_shared<QtAudioDevice>(m_thread, device));
    return devices;
}

std::shared_ptr<AudioDevice> QtAudioInput::default_input_device() {
    // Asked on the caller's thread, outside run, so a slow sound server does not hold up the audio
    // thread.
    std::optional<std::string> system_default = system_default_input_id();
    QAudioDevice chosen;
    bool ran = m_thread->run([&] {
        if (system_default) {
            for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
                // Matched by Qt's device id; when no listed device carries that id, Qt's own
                // default is used.
                if (device.id().toStdString() == *system_default) {
                    chosen = device;
                    return;
                }
            }
        }
        chosen = QMediaDevices::defaultAudioInput();
    });
    // No application, or no device at all, gives null rather than an error.
    if (!ran || chosen.isNull()) return nullptr;
    return std::make_shared<QtAudioDevice>(m_thread, chosen);
}

}  // namespace tq::platform::qt

namespace tq::platform {

std::shared_ptr<AudioInput> create_audio_input() { return std::make_shared<qt::QtAudioInput>(); }

}  // namespace tq::platform
