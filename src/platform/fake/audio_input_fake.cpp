/*
 * Test doubles for the audio-capture layer: FakeAudioInput lists FakeAudioDevices, and each
 * device's build_input_stream records a FakeStream and wraps it in a FakeInputStream that the
 * program plays and closes. A test sets results beforehand (name, config listings, default config,
 * build and play errors), then drives the program's callbacks through FakeStream::feed and fail.
 * It waits with wait_for_stream and wait_closed, both bounded by the hang guard. Each object
 * guards its state with its own mutex, and a condition variable wakes the waiting test.
 */
#include "platform/fake/audio_input_fake.h"

#include <chrono>

namespace tq::platform::fake {
namespace {

// Only a guard against a hung test; nothing measures how long the program took.
constexpr auto kHangGuard = std::chrono::seconds(20);

}  // namespace

// --- FakeStream ---------------------------------------------------------------------------------------

bool FakeStream::feed(const InputSamples& samples) {
    // The callback mutex is taken before m_mutex and held through on_data, so set_closed, which
    // takes the two in the same order, cannot finish while a buffer is being handled.
    std::lock_guard callback(m_callback_mutex);
    {
        std::lock_guard lock(m_mutex);
        // A buffer fed before a successful play() or after close never reaches the program; false
        // tells the test it was dropped.
        if (!m_playing || m_closed) return false;
    }
    m_on_data(samples);
    return true;
}

void FakeStream::fail(const std::string& error) {
    std::lock_guard callback(m_callback_mutex);
    // Unlike feed, an error reaches the program whether or not the stream plays or is closed; the
    // callback mutex only keeps it from overlapping a feed or a close.
    m_on_error(error);
}

bool FakeStream::playing() const {
    std::lock_guard lock(m_mutex);
    return m_playing;
}

bool FakeStream::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

bool FakeStream::wait_closed() {
    std::unique_lock lock(m_mutex);
    // True as soon as the stream is closed; false only when the hang guard runs out first.
    return m_changed.wait_for(lock, kHangGuard, [this] { return m_closed; });
}

void FakeStream::set_playing() {
    std::lock_guard lock(m_mutex);
    m_playing = true;
    m_changed.notify_all();
}

void FakeStream::set_closed() {
    std::lock_guard callback(m_callback_mutex);  // waits for a callback in progress
    std::lock_guard lock(m_mutex);
    // Once this is set and the callback mutex released, no later feed reaches on_data, which is
    // what InputStream::close promises.
    m_closed = true;
    m_changed.notify_all();
}

// --- the stream handed to the program -----------------------------------------------------------------

class FakeInputStream : public InputStream {
public:
    FakeInputStream(FakeAudioDevice* device, std::shared_ptr<FakeStream> stream,
                    std::optional<std::string> play_error)
        : m_device(device), m_stream(std::move(stream)), m_play_error(std::move(play_error)) {}
    // Destruction closes too, so a stream the program drops without calling close stops taking
    // buffers.
    ~FakeInputStream() override { close(); }

    std::expected<void, std::string> play() override {
        // A configured play error leaves the stream not playing, so feed keeps returning false for
        // it.
        if (!m_play_error) m_stream->set_playing();
        // Settles on success and failure alike, so a test waiting in wait_for_stream wakes once
        // the play attempt is over; a stream built but never played does not count.
        m_device->stream_settled();
        if (m_play_error) return std::unexpected(*m_play_error);
        return {};
    }
    void close() override { m_stream->set_closed(); }

private:
    FakeAudioDevice* m_device;  // outlives its streams: the program holds the device while streaming
    std::shared_ptr<FakeStream> m_stream;
    std::optional<std::string> m_play_error;
};

// --- FakeAudioDevice ----------------------------------------------------------------------------------

void FakeAudioDevice::set_name(std::expected<std::string, std::string> value) {
    std::lock_guard lock(m_mutex);
    m_name = std::move(value);
}

void FakeAudioDevice::set_config_listings(
    std::vector<std::expected<std::vector<InputConfigRange>, std::string>> listings) {
    std::lock_guard lock(m_mutex);
    m_listings.assign(listings.begin(), listings.end());
    // An empty list becomes one empty listing, so supported_input_configs always has a front to
    // return.
    if (m_listings.empty()) m_listings.emplace_back(std::vector<InputConfigRange>{});
}

void FakeAudioDevice::set_default_config(std::expected<InputConfig, std::string> value) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(value);
}

void FakeAudioDevice::set_build_error(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_build_error = std::move(error);
}

void FakeAudioDevice::set_play_error(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_play_error = std::move(error);
}

std::vector<std::shared_ptr<FakeStream>> FakeAudioDevice::streams() const {
    std::lock_guard lock(m_mutex);
    return m_streams;
}

std::shared_ptr<FakeStream> FakeAudioDevice::wait_for_stream(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // m_settled counts failed builds plus play() calls, and the count-th built stream is returned
    // once that many have settled. Example: first build fails, second plays: m_settled is 2 and
    // wait_for_stream(2) gives m_streams[1]. Null on timeout.
    if (!m_changed.wait_for(lock, kHangGuard, [&] { return m_settled >= count; })) return nullptr;
    return m_streams[count - 1];
}

int FakeAudioDevice::build_attempts() const {
    std::lock_guard lock(m_mutex);
    return m_build_attempts;
}

void FakeAudioDevice::stream_settled() {
    std::lock_guard lock(m_mutex);
    ++m_settled;
    m_changed.notify_all();
}

std::expected<std::string, std::string> FakeAudioDevice::name() const {
    std::lock_guard lock(m_mutex);
    return m_name;
}

std::expected<std::vector<InputConfigRange>, std::string> FakeAudioDevice::supported_input_configs() const {
    std::lock_guard lock(m_mutex);
    // Listings are used in order and the last one repeats: with {A, B} the calls return A, then B,
    // then B again.
    auto listing = m_listings.front();
    if (m_listings.size() > 1) m_listings.pop_front();
    return listing;
}

std::expected<InputConfig, std::string> FakeAudioDevice::default_input_config() const {
    std::lock_guard lock(m_mutex);
    return m_default;
}

std::expected<std::unique_ptr<InputStream>, std::string> FakeAudioDevice::build_input_stream(
    const StreamConfig& config, SampleFormatTag format, DataCallback on_data, ErrorCallback on_error) {
    std::lock_guard lock(m_mutex);
    ++m_build_attempts;
    // Both paths append to m_streams, so its entries follow the build attempts one for one, with
    // null for a failed build.
    if (m_build_error) {
        // A failed build counts as settled: nothing more will happen to it.
        ++m_settled;
        m_streams.push_back(nullptr);
        m_changed.notify_all();
        return std::unexpected(*m_build_error);
    }
    auto stream = std::make_shared<FakeStream>(config, format, std::move(on_data), std::move(on_error));
    m_streams.push_back(stream);
    // The play error is copied at build time; a later set_play_error affects only streams built
    // after it.
    return std::make_unique<FakeInputStream>(this, stream, m_play_error);
}

// --- FakeAudioInput -----------------------------------------------------------------------------------

void FakeAudioInput::set_devices(std::vector<std::shared_ptr<FakeAudioDevice>> devices) {
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
}

void FakeAudioInput::set_default(std::shared_ptr<FakeAudioDevice> device) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(device);
}

void FakeAudioInput::set_list_error(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_list_error = std::move(error);
}

std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> FakeAudioInput::input_devices() {
    std::lock_guard lock(m_mutex);
    if (m_list_error) return std::unexpected(*m_list_error);
    // A set list error wins over the devices; otherwise the fake devices are returned as the
    // interface type.
    return std::vector<std::shared_ptr<AudioDevice>>(m_devices.begin(), m_devices.end());
}

std::shared_ptr<AudioDevice> FakeAudioInput::default_input_device() {
    std::lock_guard lock(m_mutex);
    // Independent of set_devices: the default is not checked against the listed devices.
    return m_default;
}

}  // namespace tq::platform::fake
