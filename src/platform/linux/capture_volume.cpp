// The capture-volume seam on PulseAudio: an endpoint is a source (its description is the friendly
// name, the mean of its channel volumes the master level), a session is a source output recording
// from it, and the sessions of this process are those whose "application.process.id" is our pid.
#include "platform/capture_volume.h"

#include "platform/linux/capture_volume_pulse.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tq::platform {
namespace {

using pulse::PulseConnection;
using pulse::SourceOutputSnapshot;
using pulse::SourceSnapshot;
using Connection = std::shared_ptr<PulseConnection>;

// Spells out the result type so each early return can wrap plain error text in std::unexpected.
template <typename T>
CaptureVolumeResult<T> failure(std::string text) {
    return std::unexpected(std::move(text));
}

// Holds only the stream's index and the shared connection; every call asks the server again, so it
// reports the stream as it is now and fails once the stream has gone and the index is no longer
// found.
class PulseSessionVolume final : public SessionVolume {
public:
    PulseSessionVolume(Connection connection, std::uint32_t index)
        : m_connection(std::move(connection)), m_index(index) {}

    CaptureVolumeResult<float> volume() override {
        auto output = m_connection->source_output(m_index);
        if (!output) {
            return failure<float>(std::move(output.error()));
        }
        // A stream without volume would yield a meaningless average, so it is reported as an error
        // instead.
        if (!output->has_volume) {
            return failure<float>("The recording stream has no volume");
        }
        // The mean of the channel volumes, where 1.0 is PulseAudio's normal volume: channels at
        // 65536 and 32768 give 49152, that is 0.75.
        return pulse::volume_scalar(output->volume);
    }

    CaptureVolumeResult<void> set_volume(float volume) override {
        // The current volume is read first only for its channel count: every channel gets the same
        // value, so a per-channel balance is lost.
        auto output = m_connection->source_output(m_index);
        if (!output) {
            return failure<void>(std::move(output.error()));
        }
        return m_connection->set_source_output_volume(m_index, pulse::uniform_volume(output->volume, volume));
    }

    CaptureVolumeResult<bool> muted() override {
        auto output = m_connection->source_output(m_index);
        if (!output) {
            return failure<bool>(std::move(output.error()));
        }
        return output->muted;
    }

    CaptureVolumeResult<void> set_muted(bool muted) override {
        // Sent without reading the stream first; a stream that has gone fails in the server's
        // answer.
        return m_connection->set_source_output_mute(m_index, muted);
    }

private:
    Connection m_connection;
    std::uint32_t m_index;
};

// Holds the snapshot taken when the list was read, so process_id() reports that moment; the volume
// control it hands out reads live.
class PulseCaptureSession final : public CaptureSession {
public:
    PulseCaptureSession(Connection connection, SourceOutputSnapshot output)
        : m_connection(std::move(connection)), m_output(std::move(output)) {}

    CaptureVolumeResult<std::uint32_t> process_id() override {
        // Empty when the stream had no process property or it was not a plain decimal number.
        if (!m_output.process_id) {
            return failure<std::uint32_t>("The recording stream names no process");
        }
        return *m_output.process_id;
    }

    CaptureVolumeResult<std::unique_ptr<SessionVolume>> volume_control() override {
        if (!m_output.has_volume) {
            return failure<std::unique_ptr<SessionVolume>>("The recording stream has no volume");
        }
        return std::make_unique<PulseSessionVolume>(m_connection, m_output.index);
    }

private:
    Connection m_connection;
    SourceOutputSnapshot m_output;
};

// The list is fixed when it is made: streams that start or end later do not change count() or what
// an index names.
class PulseSessionList final : public CaptureSessionList {
public:
    PulseSessionList(Connection connection, std::vector<SourceOutputSnapshot> outputs)
        : m_connection(std::move(connection)), m_outputs(std::move(outputs)) {}

    CaptureVolumeResult<std::size_t> count() override { return m_outputs.size(); }

    CaptureVolumeResult<std::unique_ptr<CaptureSession>> session(std::size_t index) override {
        // An index past the end is an error, not undefined behaviour.
        if (index >= m_outputs.size()) {
            return failure<std::unique_ptr<CaptureSession>>("No such recording stream");
        }
        return std::make_unique<PulseCaptureSession>(m_connection, m_outputs[index]);
    }

private:
    Connection m_connection;
    std::vector<SourceOutputSnapshot> m_outputs;
};

// Bound to one source's index and this process's id; each call reads the server's stream list
// afresh.
class PulseSessionManager final : public CaptureSessionManager {
public:
    PulseSessionManager(Connection connection, std::uint32_t source, std::uint32_t own_process_id)
        : m_connection(std::move(connection)), m_source(source), m_own_process_id(own_process_id) {}

    // PulseAudio has no per-process session: this process's newest stream on the source stands for
    // it, since the capture thread asks right after opening its stream.
    CaptureVolumeResult<std::unique_ptr<SessionVolume>> default_session_volume() override {
        auto outputs = outputs_of_source();
        if (!outputs) {
            return failure<std::unique_ptr<SessionVolume>>(std::move(outputs.error()));
        }
        std::optional<std::uint32_t> newest;
        for (const SourceOutputSnapshot& output : *outputs) {
            // A stream naming no process never equals our id and is skipped. Among ours, the
            // highest index wins: streams 12 and 14 of this process and 15 of another leave 14.
            if (output.process_id == m_own_process_id && (!newest || output.index > *newest)) {
                newest = output.index;
            }
        }
        // No stream of ours on this source yet, or the one opened has already closed.
        if (!newest) {
            return failure<std::unique_ptr<SessionVolume>>("This process records nothing from the source");
        }
        return std::make_unique<PulseSessionVolume>(m_connection, *newest);
    }

    CaptureVolumeResult<std::unique_ptr<CaptureSessionList>> sessions() override {
        auto outputs = outputs_of_source();
        if (!outputs) {
            return failure<std::unique_ptr<CaptureSessionList>>(std::move(outputs.error()));
        }
        return std::make_unique<PulseSessionList>(m_connection, std::move(*outputs));
    }

private:
    // Keeps only the streams recording from this manager's source; a failed query passes through
    // unchanged.
    pulse::PulseResult<std::vector<SourceOutputSnapshot>> outputs_of_source() {
        auto outputs = m_connection->source_outputs();
        if (outputs) {
            std::erase_if(*outputs,
                          [&](const SourceOutputSnapshot& output) { return output.source != m_source; });
        }
        return outputs;
    }

    Connection m_connection;
    std::uint32_t m_source;
    std::uint32_t m_own_process_id;
};

// Same live pattern as the stream control, for the whole source: each call reads the source by
// index anew.
class PulseSourceVolume final : public EndpointVolume {
public:
    PulseSourceVolume(Connection connection, std::uint32_t index)
        : m_connection(std::move(connection)), m_index(index) {}

    CaptureVolumeResult<float> master_level() override {
        auto source = m_connection->source(m_index);
        if (!source) {
            return failure<float>(std::move(source.error()));
        }
        return pulse::volume_scalar(source->volume);
    }

    CaptureVolumeResult<void> set_master_level(float level) override {
        auto source = m_connection->source(m_index);
        if (!source) {
            return failure<void>(std::move(source.error()));
        }
        // All channels are set to one level, keeping only the source's channel count.
        return m_connection->set_source_volume(m_index, pulse::uniform_volume(source->volume, level));
    }

private:
    Connection m_connection;
    std::uint32_t m_index;
};

// Holds the source snapshot from the enumeration; its name is the description read then, empty
// when the server gave none.
class PulseCaptureEndpoint final : public CaptureEndpoint {
public:
    PulseCaptureEndpoint(Connection connection, SourceSnapshot source, std::uint32_t own_process_id)
        : m_connection(std::move(connection)),
          m_source(std::move(source)),
          m_own_process_id(own_process_id) {}

    std::optional<std::string> friendly_name() override { return m_source.description; }

    CaptureVolumeResult<std::unique_ptr<EndpointVolume>> activate_endpoint_volume() override {
        // Never fails here; whether the source still exists shows only when the control is used.
        return std::make_unique<PulseSourceVolume>(m_connection, m_source.index);
    }

    CaptureVolumeResult<std::unique_ptr<CaptureSessionManager>> activate_session_manager() override {
        return std::make_unique<PulseSessionManager>(m_connection, m_source.index, m_own_process_id);
    }

private:
    Connection m_connection;
    SourceSnapshot m_source;
    std::uint32_t m_own_process_id;
};

class PulseEndpointList final : public CaptureEndpointList {
public:
    PulseEndpointList(Connection connection, std::vector<SourceSnapshot> sources,
                      std::uint32_t own_process_id)
        : m_connection(std::move(connection)),
          m_sources(std::move(sources)),
          m_own_process_id(own_process_id) {}

    CaptureVolumeResult<std::size_t> count() override { return m_sources.size(); }

    CaptureVolumeResult<std::unique_ptr<CaptureEndpoint>> endpoint(std::size_t index) override {
        if (index >= m_sources.size()) {
            return failure<std::unique_ptr<CaptureEndpoint>>("No such source");
        }
        return std::make_unique<PulseCaptureEndpoint>(m_connection, m_sources[index], m_own_process_id);
    }

private:
    Connection m_connection;
    std::vector<SourceSnapshot> m_sources;
    std::uint32_t m_own_process_id;
};

// Every object made from here shares one connection through the shared_ptr, which stays open as
// long as any of them lives.
class PulseEnumerator final : public CaptureEndpointEnumerator {
public:
    PulseEnumerator(Connection connection, std::uint32_t own_process_id)
        : m_connection(std::move(connection)), m_own_process_id(own_process_id) {}

    CaptureVolumeResult<std::unique_ptr<CaptureEndpoint>> default_endpoint() override {
        auto name = m_connection->default_source_name();
        if (!name) {
            return failure<std::unique_ptr<CaptureEndpoint>>(std::move(name.error()));
        }
        // The server reported no default source name, so there is nothing to look up.
        if (name->empty()) {
            return failure<std::unique_ptr<CaptureEndpoint>>("There is no default source");
        }
        // The lookup by name must yield exactly one source; anything else is an error.
        auto source = m_connection->source(*name);
        if (!source) {
            return failure<std::unique_ptr<CaptureEndpoint>>(std::move(source.error()));
        }
        return std::make_unique<PulseCaptureEndpoint>(m_connection, std::move(*source), m_own_process_id);
    }

    // The recording devices: a sink's monitor records what is played, and the audio layer does not
    // offer monitors as microphones either.
    CaptureVolumeResult<std::unique_ptr<CaptureEndpointList>> active_endpoints() override {
        auto sources = m_connection->sources();
        if (!sources) {
            return failure<std::unique_ptr<CaptureEndpointList>>(std::move(sources.error()));
        }
        // Monitor sources are dropped here, so the list holds only real inputs.
        std::erase_if(*sources, [](const SourceSnapshot& source) { return source.is_monitor; });
        return std::make_unique<PulseEndpointList>(m_connection, std::move(*sources), m_own_process_id);
    }

private:
    Connection m_connection;
    std::uint32_t m_own_process_id;
};

class PulseCaptureVolumeSystem final : public CaptureVolumeSystem {
public:
    CaptureVolumeResult<std::unique_ptr<CaptureEndpointEnumerator>> create_enumerator() override {
        // Each enumerator opens its own connection; a failure carries connect()'s text.
        auto connection = PulseConnection::connect();
        if (!connection) {
            return failure<std::unique_ptr<CaptureEndpointEnumerator>>(std::move(connection.error()));
        }
        return std::make_unique<PulseEnumerator>(std::move(*connection), current_process_id());
    }

    // The id matched against each stream's process property.
    std::uint32_t current_process_id() override { return static_cast<std::uint32_t>(getpid()); }
};

}  // namespace

std::unique_ptr<CaptureVolumeSystem> create_capture_volume_system() {
    // The PulseAudio seam is the only one made here; a failing connection shows up at
    // create_enumerator(), not here.
    return std::make_unique<PulseCaptureVolumeSystem>();
}

}  // namespace tq::platform
