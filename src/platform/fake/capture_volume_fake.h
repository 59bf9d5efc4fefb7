/*
 * Wraps a test-owned FakeCaptureVolumeState in the capture-volume seam, following the same path
 * the program walks. The system makes an enumerator, which hands out either the default endpoint
 * or a list of the active endpoints. An endpoint gives its master volume or a session manager,
 * which gives the default session's volume or a list of sessions, each with a volume control. Each
 * object holds a reference to its part of the state, so writes land in the test's values, and
 * later edits by the test show in objects already handed out. Each failure flag is checked before
 * any read or write, so a failed call changes nothing.
 */
#pragma once
// An in-memory capture-volume system for tests: endpoints and sessions are plain values the test
// sets up and reads back, and each call of the seam can be made to fail.
// The system and everything it hands out refer to the test's FakeCaptureVolumeState, which must
// outlive them. Single thread; header-only, so any test target can use it.

#include "platform/capture_volume.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq::platform::fake {

// One audio session of an endpoint. Each failure flag makes only the call named beside it answer
// an error; the read and set flags are checked by FakeSessionVolume.
struct FakeSession {
    std::uint32_t process_id = 0;
    float volume = 1.0F;
    bool muted = false;
    bool fetch_fails = false;           // session(i)
    bool process_id_fails = false;      // process_id()
    bool volume_control_fails = false;  // volume_control()
    bool volume_read_fails = false;
    bool mute_read_fails = false;
    bool set_volume_fails = false;
    bool set_mute_fails = false;
    // Checked only after set_volume_fails, so when both are set the call fails rather than being
    // ignored.
    bool set_volume_ignored = false;  // the set succeeds but the volume stays as it was
};

struct FakeEndpoint {
    std::optional<std::string> name;  // nothing: the friendly name cannot be read
    float level = 1.0F;
    bool fetch_fails = false;  // endpoint(i) of the active list
    bool endpoint_volume_fails = false;
    bool level_read_fails = false;
    bool level_set_fails = false;
    bool session_manager_fails = false;
    // Index into `sessions` of this process's default session; nothing: asking for it fails.
    std::optional<std::size_t> default_session;
    bool session_list_fails = false;
    bool session_count_fails = false;
    std::vector<FakeSession> sessions;
};

// The root that every fake object points into. Objects hold references to elements of `endpoints`
// and `sessions`, so those vectors must not grow or shrink while such objects are alive.
struct FakeCaptureVolumeState {
    bool enumerator_fails = false;
    std::uint32_t process_id = 4242;
    std::vector<FakeEndpoint> endpoints;          // every endpoint, in the order of the active list
    std::optional<std::size_t> default_endpoint;  // index into `endpoints`; nothing: there is none
    bool endpoint_list_fails = false;
    bool endpoint_count_fails = false;
};

// Builds the error side of any result type, e.g. fail<float>("level read") answers "fake: level
// read failed".
template <typename T>
inline CaptureVolumeResult<T> fail(const std::string& what) {
    return std::unexpected("fake: " + what + " failed");
}

class FakeSessionVolume final : public SessionVolume {
public:
    explicit FakeSessionVolume(FakeSession& session) : m_session(session) {}

    CaptureVolumeResult<float> volume() override {
        if (m_session.volume_read_fails) return fail<float>("volume read");
        return m_session.volume;
    }
    CaptureVolumeResult<void> set_volume(float volume) override {
        if (m_session.set_volume_fails) return fail<void>("volume set");
        // The call still reports success, so a caller can only notice the ignored set by reading
        // the volume back.
        if (!m_session.set_volume_ignored) m_session.volume = volume;
        return {};
    }
    CaptureVolumeResult<bool> muted() override {
        if (m_session.mute_read_fails) return fail<bool>("mute read");
        return m_session.muted;
    }
    CaptureVolumeResult<void> set_muted(bool muted) override {
        if (m_session.set_mute_fails) return fail<void>("mute set");
        m_session.muted = muted;
        return {};
    }

private:
    FakeSession& m_session;
};

class FakeCaptureSession final : public CaptureSession {
public:
    explicit FakeCaptureSession(FakeSession& session) : m_session(session) {}

    CaptureVolumeResult<std::uint32_t> process_id() override {
        if (m_session.process_id_fails) return fail<std::uint32_t>("process id read");
        return m_session.process_id;
    }
    CaptureVolumeResult<std::unique_ptr<SessionVolume>> volume_control() override {
        // The volume control wraps the same FakeSession, so its reads and sets act on the session
        // this object came from.
        if (m_session.volume_control_fails) return fail<std::unique_ptr<SessionVolume>>("volume control");
        return std::make_unique<FakeSessionVolume>(m_session);
    }

private:
    FakeSession& m_session;
};

class FakeSessionList final : public CaptureSessionList {
public:
    explicit FakeSessionList(FakeEndpoint& endpoint) : m_endpoint(endpoint) {}

    // Reads the size at call time, so sessions the test adds after the list was made are counted.
    CaptureVolumeResult<std::size_t> count() override {
        if (m_endpoint.session_count_fails) return fail<std::size_t>("session count");
        return m_endpoint.sessions.size();
    }
    CaptureVolumeResult<std::unique_ptr<CaptureSession>> session(std::size_t index) override {
        // at() throws std::out_of_range for an index at or past sessions.size(); the bounds check
        // comes before fetch_fails is consulted.
        FakeSession& session = m_endpoint.sessions.at(index);
        if (session.fetch_fails) return fail<std::unique_ptr<CaptureSession>>("session fetch");
        return std::make_unique<FakeCaptureSession>(session);
    }

private:
    FakeEndpoint& m_endpoint;
};

class FakeSessionManager final : public CaptureSessionManager {
public:
    explicit FakeSessionManager(FakeEndpoint& endpoint) : m_endpoint(endpoint) {}

    CaptureVolumeResult<std::unique_ptr<SessionVolume>> default_session_volume() override {
        // There is no separate flag here: an empty default_session is itself the failure.
        if (!m_endpoint.default_session) return fail<std::unique_ptr<SessionVolume>>("default session");
        // An index past the end of sessions throws std::out_of_range instead of answering an
        // error.
        return std::make_unique<FakeSessionVolume>(m_endpoint.sessions.at(*m_endpoint.default_session));
    }
    CaptureVolumeResult<std::unique_ptr<CaptureSessionList>> sessions() override {
        if (m_endpoint.session_list_fails) return fail<std::unique_ptr<CaptureSessionList>>("session list");
        // The list reads the endpoint live, so count and session reflect the state at each call,
        // not when the list was made.
        return std::make_unique<FakeSessionList>(m_endpoint);
    }

private:
    FakeEndpoint& m_endpoint;
};

class FakeEndpointVolume final : public EndpointVolume {
public:
    explicit FakeEndpointVolume(FakeEndpoint& endpoint) : m_endpoint(endpoint) {}

    CaptureVolumeResult<float> master_level() override {
        if (m_endpoint.level_read_fails) return fail<float>("level read");
        return m_endpoint.level;
    }
    CaptureVolumeResult<void> set_master_level(float level) override {
        if (m_endpoint.level_set_fails) return fail<void>("level set");
        // The level is stored unchanged, with no clamping, so a test can read back exactly what
        // the program set.
        m_endpoint.level = level;
        return {};
    }

private:
    FakeEndpoint& m_endpoint;
};

class FakeCaptureEndpoint final : public CaptureEndpoint {
public:
    explicit FakeCaptureEndpoint(FakeEndpoint& endpoint) : m_endpoint(endpoint) {}

    // Has no failure flag: an empty name is the only way this call reports that nothing could be
    // read.
    std::optional<std::string> friendly_name() override { return m_endpoint.name; }
    CaptureVolumeResult<std::unique_ptr<EndpointVolume>> activate_endpoint_volume() override {
        if (m_endpoint.endpoint_volume_fails) return fail<std::unique_ptr<EndpointVolume>>("endpoint volume");
        return std::make_unique<FakeEndpointVolume>(m_endpoint);
    }
    CaptureVolumeResult<std::unique_ptr<CaptureSessionManager>> activate_session_manager() override {
        if (m_endpoint.session_manager_fails)
            return fail<std::unique_ptr<CaptureSessionManager>>("session manager");
        return std::make_unique<FakeSessionManager>(m_endpoint);
    }

private:
    FakeEndpoint& m_endpoint;
};

class FakeEndpointList final : public CaptureEndpointList {
public:
    explicit FakeEndpointList(FakeCaptureVolumeState& state) : m_state(state) {}

    CaptureVolumeResult<std::size_t> count() override {
        if (m_state.endpoint_count_fails) return fail<std::size_t>("endpoint count");
        return m_state.endpoints.size();
    }
    CaptureVolumeResult<std::unique_ptr<CaptureEndpoint>> endpoint(std::size_t index) override {
        // Same bounds rule as sessions: at() throws for a bad index before fetch_fails is looked
        // at.
        FakeEndpoint& endpoint = m_state.endpoints.at(index);
        if (endpoint.fetch_fails) return fail<std::unique_ptr<CaptureEndpoint>>("endpoint fetch");
        return std::make_unique<FakeCaptureEndpoint>(endpoint);
    }

private:
    FakeCaptureVolumeState& m_state;
};

class FakeEnumerator final : public CaptureEndpointEnumerator {
public:
    explicit FakeEnumerator(FakeCaptureVolumeState& state) : m_state(state) {}

    CaptureVolumeResult<std::unique_ptr<CaptureEndpoint>> default_endpoint() override {
        // An empty default_endpoint fails the call; an index past the end of endpoints throws
        // std::out_of_range.
        if (!m_state.default_endpoint) return fail<std::unique_ptr<CaptureEndpoint>>("default endpoint");
        return std::make_unique<FakeCaptureEndpoint>(m_state.endpoints.at(*m_state.default_endpoint));
    }
    CaptureVolumeResult<std::unique_ptr<CaptureEndpointList>> active_endpoints() override {
        if (m_state.endpoint_list_fails) return fail<std::unique_ptr<CaptureEndpointList>>("endpoint list");
        return std::make_unique<FakeEndpointList>(m_state);
    }

private:
    FakeCaptureVolumeState& m_state;
};

class FakeCaptureVolumeSystem final : public CaptureVolumeSystem {
public:
    explicit FakeCaptureVolumeSystem(FakeCaptureVolumeState& state) : m_state(state) {}

    CaptureVolumeResult<std::unique_ptr<CaptureEndpointEnumerator>> create_enumerator() override {
        if (m_state.enumerator_fails) return fail<std::unique_ptr<CaptureEndpointEnumerator>>("enumerator");
        return std::make_unique<FakeEnumerator>(m_state);
    }
    // Never fails; answers the state's process_id, which FakeSession::process_id values can be
    // compared with.
    std::uint32_t current_process_id() override { return m_state.process_id; }

private:
    FakeCaptureVolumeState& m_state;
};

// Failures answer "fake: <what> failed".
[[nodiscard]] inline std::unique_ptr<CaptureVolumeSystem> create_fake_capture_volume_system(
    FakeCaptureVolumeState& state) {
    // The state is taken by reference, so every object made from the returned system shares it
    // with the test.
    return std::make_unique<FakeCaptureVolumeSystem>(state);
}

}  // namespace tq::platform::fake
