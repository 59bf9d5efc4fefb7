#pragma once
// The system's capture-volume controls: capture endpoints with their friendly names, an endpoint's
// master level, and this process's audio sessions on an endpoint with their volume and mute.
//
// The shape follows Windows Core Audio (MMDeviceEnumerator, IMMDevice, IAudioEndpointVolume,
// IAudioSessionManager2, ISimpleAudioVolume): each step that can fail there answers its own error,
// so the normalisation decides what each failure means. On Linux an endpoint is a PulseAudio source
// and a session a source output. Levels and volumes are scalars from 0.0 to 1.0.
//
// Every object belongs to the thread that created the system and must not outlive it; nothing is
// kept between one system and the next. Failures answer the system's error text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tq::platform {

template <typename T>
using CaptureVolumeResult = std::expected<T, std::string>;

// Volume and mute of one audio session.
class SessionVolume {
public:
    virtual ~SessionVolume() = default;
    [[nodiscard]] virtual CaptureVolumeResult<float> volume() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<void> set_volume(float volume) = 0;
    [[nodiscard]] virtual CaptureVolumeResult<bool> muted() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<void> set_muted(bool muted) = 0;
};

// One audio session on an endpoint, of any process.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;
    [[nodiscard]] virtual CaptureVolumeResult<std::uint32_t> process_id() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<SessionVolume>> volume_control() = 0;
};

// A snapshot of the sessions on an endpoint, in the system's order.
class CaptureSessionList {
public:
    virtual ~CaptureSessionList() = default;
    [[nodiscard]] virtual CaptureVolumeResult<std::size_t> count() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<CaptureSession>> session(std::size_t index) = 0;
};

class CaptureSessionManager {
public:
    virtual ~CaptureSessionManager() = default;
    // This process's default session on the endpoint.
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<SessionVolume>> default_session_volume() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<CaptureSessionList>> sessions() = 0;
};

// The endpoint's own master level (its mute is not part of this seam).
class EndpointVolume {
public:
    virtual ~EndpointVolume() = default;
    [[nodiscard]] virtual CaptureVolumeResult<float> master_level() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<void> set_master_level(float level) = 0;
};

class CaptureEndpoint {
public:
    virtual ~CaptureEndpoint() = default;
    // The name the user sees for the device, as UTF-8; nothing when it cannot be read.
    [[nodiscard]] virtual std::optional<std::string> friendly_name() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<EndpointVolume>> activate_endpoint_volume() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<CaptureSessionManager>>
    activate_session_manager() = 0;
};

// A snapshot of the active capture endpoints, in the system's order.
class CaptureEndpointList {
public:
    virtual ~CaptureEndpointList() = default;
    [[nodiscard]] virtual CaptureVolumeResult<std::size_t> count() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<CaptureEndpoint>> endpoint(
        std::size_t index) = 0;
};

class CaptureEndpointEnumerator {
public:
    virtual ~CaptureEndpointEnumerator() = default;
    // The default capture endpoint for the console role.
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<CaptureEndpoint>> default_endpoint() = 0;
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<CaptureEndpointList>> active_endpoints() = 0;
};

class CaptureVolumeSystem {
public:
    virtual ~CaptureVolumeSystem() = default;
    // Prepares the calling thread for the system's calls and opens the endpoint enumerator.
    [[nodiscard]] virtual CaptureVolumeResult<std::unique_ptr<CaptureEndpointEnumerator>>
    create_enumerator() = 0;
    // The id by which sessions name this process.
    [[nodiscard]] virtual std::uint32_t current_process_id() = 0;
};

// The real system of the platform this program was built for (Core Audio on Windows, PulseAudio on
// Linux). Creating it contacts nothing; create_enumerator does.
[[nodiscard]] std::unique_ptr<CaptureVolumeSystem> create_capture_volume_system();

}  // namespace tq::platform
