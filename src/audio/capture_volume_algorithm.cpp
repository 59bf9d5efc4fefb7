/*
 * Carries out capture-volume normalisation as a chain of steps over the platform seam.
 * normalize_capture_volume creates an enumerator, choose_endpoint picks the endpoint for the
 * device name, raise_endpoint_level lifts a too-low master level, and make_own_session_ready finds
 * this process's session on that same endpoint and hands it to ensure_session_volume. Failures
 * reported by the seam end a step with false, or with one line on `errors` where the step explains
 * itself. The chosen endpoint is owned by normalize_capture_volume for the whole call, so the
 * session manager comes from the endpoint whose level was just raised.
 */
#include "audio/capture_volume_algorithm.h"

#include "common/unicode_text.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace tq::audio {
namespace {

using platform::CaptureEndpoint;
using platform::CaptureEndpointEnumerator;
using platform::CaptureSessionManager;

// One write per line, so that lines of concurrent writers do not interleave mid-line.
void write_line(std::ostream& errors, std::string_view text, std::string_view detail) {
    std::string line;
    line.reserve(text.size() + detail.size() + 1);
    line.append(text).append(detail).append("\n");
    // Flushing at once keeps a line from waiting in the stream's buffer while the capture thread
    // sleeps between attempts.
    errors << line << std::flush;
}

bool endpoint_matches(CaptureEndpoint& endpoint, const std::string& wanted) {
    // An endpoint whose name cannot be read never matches, not even a blank wanted name that would
    // otherwise match every endpoint.
    const std::optional<std::string> name = endpoint.friendly_name();
    return name.has_value() && device_names_match(wanted, *name);
}

// The endpoint of the wanted device, or null after the line that says why there is none.
std::unique_ptr<CaptureEndpoint> choose_endpoint(CaptureEndpointEnumerator& enumerator,
                                                 const std::string& wanted, std::ostream& errors) {
    constexpr std::string_view kNoDevice = "No capture device found for volume normalization: ";
    // The default endpoint wins over any listed one, so a blank wanted name picks it whenever its
    // name can be read.
    if (auto endpoint = enumerator.default_endpoint(); endpoint && endpoint_matches(**endpoint, wanted)) {
        return std::move(*endpoint);
    }
    auto list = enumerator.active_endpoints();
    std::optional<std::size_t> count;
    if (list) {
        if (auto n = (*list)->count()) {
            count = *n;
        }
    }
    // An unreadable list or count ends the search here; the default was already tried above and
    // did not match.
    if (!count) {
        write_line(errors, kNoDevice, wanted);
        return nullptr;
    }
    // The first match in list order is taken: after lower-casing, wanted "mic" is contained in
    // both "USB Mic" and "Mic Array", and the earlier of the two is chosen.
    for (std::size_t i = 0; i < *count; ++i) {
        if (auto endpoint = (*list)->endpoint(i); endpoint && endpoint_matches(**endpoint, wanted)) {
            return std::move(*endpoint);
        }
    }
    // Nothing carries the name: the recording still comes from the default device in most setups.
    auto fallback = enumerator.default_endpoint();
    if (!fallback) {
        write_line(errors, kNoDevice, wanted);
        return nullptr;
    }
    return std::move(*fallback);
}

// True when this call raised the endpoint's master level.
bool raise_endpoint_level(CaptureEndpoint& endpoint, std::ostream& errors) {
    auto volume = endpoint.activate_endpoint_volume();
    if (!volume) {
        write_line(errors, "Failed to activate IAudioEndpointVolume: ", volume.error());
        return false;
    }
    const auto level = (*volume)->master_level();
    // An unreadable level counts as not too low, and no line is written for it. For example, 0.02
    // is raised, but 0.021 is left alone.
    if (!level || *level > kCaptureLowThreshold) {
        return false;
    }
    // Success of the write alone decides the result; the level is not read back.
    return (*volume)->set_master_level(kCaptureTargetLevel).has_value();
}

bool make_own_session_ready(CaptureSessionManager& manager, std::uint32_t own_process_id) {
    // The manager's default session is tried first. The session list is walked only when that
    // session is missing or cannot be made ready.
    if (auto session = manager.default_session_volume(); session && ensure_session_volume(**session)) {
        return true;
    }
    auto sessions = manager.sessions();
    if (!sessions) {
        return false;
    }
    const auto count = (*sessions)->count();
    if (!count) {
        return false;
    }
    for (std::size_t i = 0; i < *count; ++i) {
        auto session = (*sessions)->session(i);
        if (!session) {
            continue;
        }
        const auto process_id = (*session)->process_id();
        // Sessions with an unreadable process id, or one of another process, are skipped.
        if (!process_id || *process_id != own_process_id) {
            continue;
        }
        // A session of this process that cannot be made ready does not stop the scan, so a later
        // one may still succeed.
        if (auto volume = (*session)->volume_control(); volume && ensure_session_volume(**volume)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool device_names_match(std::string_view wanted, std::string_view endpoint_name) {
    // Both sides are normalised the same way, so " Headset " matches "headset microphone (USB)" by
    // containment.
    const std::string a = to_lower_full(trim_unicode_whitespace(wanted));
    const std::string b = to_lower_full(trim_unicode_whitespace(endpoint_name));
    // Equal names contain each other; an empty name is contained in every name.
    return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

bool ensure_session_volume(platform::SessionVolume& session) {
    // A failed volume read counts as 0.0, which forces a raise; a failed mute read counts as
    // unmuted.
    const float volume = session.volume().value_or(0.0F);
    const bool muted = session.muted().value_or(false);
    if (volume > kCaptureLowThreshold && !muted) {
        return true;
    }
    // A session that stays muted records silence whatever its volume: it is not ready, so the
    // caller tries again instead of recording nothing.
    const bool still_muted = muted && !session.set_muted(false).has_value();
    // The volume is already fine, so readiness hangs on the mute state alone.
    if (volume > kCaptureLowThreshold) {
        return !still_muted;
    }
    if (!session.set_volume(kCaptureTargetLevel)) {
        return false;
    }
    // The volume is read back. Example: muted at 0.01, the unmute succeeds and 0.10 is set; the
    // read gives 0.10 > 0.02, so the result is true.
    return !still_muted && session.volume().value_or(0.0F) > kCaptureLowThreshold;
}

bool normalize_capture_volume(platform::CaptureVolumeSystem& system, const std::string& device_name,
                              std::ostream& errors) {
    auto enumerator = system.create_enumerator();
    if (!enumerator) {
        write_line(errors, "Failed to create MMDeviceEnumerator: ", enumerator.error());
        return false;
    }
    const std::unique_ptr<CaptureEndpoint> endpoint = choose_endpoint(**enumerator, device_name, errors);
    if (!endpoint) {
        return false;
    }
    // Kept as the answer for when the session cannot be made ready.
    const bool endpoint_raised = raise_endpoint_level(*endpoint, errors);

    if (auto manager = endpoint->activate_session_manager(); !manager) {
        write_line(errors, "Failed to activate IAudioSessionManager2: ", manager.error());
    } else if (make_own_session_ready(**manager, system.current_process_id())) {
        return true;
    }
    // This line is written whenever the session is not ready, even when the endpoint raise makes
    // the result true.
    write_line(errors, "Windows capture session volume control not ready for device: ", device_name);
    return endpoint_raised;
}

}  // namespace tq::audio
