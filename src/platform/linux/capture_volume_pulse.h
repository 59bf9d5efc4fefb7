#pragma once
// A blocking PulseAudio client for the capture-volume seam: one private main loop and context,
// connected on creation and disconnected when the last holder lets go. Every call sends one
// request and waits for its answer (at most kPulseReplyTimeout), so it must stay on the thread that
// created it. Failures answer PulseAudio's error text.

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq::platform::pulse {

template <typename T>
using PulseResult = std::expected<T, std::string>;

// A stuck daemon must not hold the capture thread for long; a healthy one answers in milliseconds.
inline constexpr std::chrono::milliseconds kPulseReplyTimeout{2000};

struct SourceSnapshot {
    std::uint32_t index = 0;
    std::optional<std::string> description;  // the name people see ("device.description")
    pa_cvolume volume{};
    bool is_monitor = false;  // the monitor of a sink, not a recording device
};

struct SourceOutputSnapshot {
    std::uint32_t index = 0;
    std::uint32_t source = 0;                 // index of the source it records from
    std::optional<std::uint32_t> process_id;  // "application.process.id"; none for module streams
    bool has_volume = false;
    pa_cvolume volume{};
    bool muted = false;
};

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const noexcept { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const noexcept {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct OperationDeleter {
    void operator()(pa_operation* operation) const noexcept { pa_operation_unref(operation); }
};
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

class PulseConnection {
public:
    // Connects to the user's PulseAudio server (never starts one).
    [[nodiscard]] static PulseResult<std::shared_ptr<PulseConnection>> connect();

    [[nodiscard]] PulseResult<std::string> default_source_name();
    [[nodiscard]] PulseResult<SourceSnapshot> source(const std::string& name);
    [[nodiscard]] PulseResult<SourceSnapshot> source(std::uint32_t index);
    [[nodiscard]] PulseResult<std::vector<SourceSnapshot>> sources();
    [[nodiscard]] PulseResult<SourceOutputSnapshot> source_output(std::uint32_t index);
    [[nodiscard]] PulseResult<std::vector<SourceOutputSnapshot>> source_outputs();
    [[nodiscard]] PulseResult<void> set_source_volume(std::uint32_t index, const pa_cvolume& volume);
    [[nodiscard]] PulseResult<void> set_source_output_volume(std::uint32_t index, const pa_cvolume& volume);
    [[nodiscard]] PulseResult<void> set_source_output_mute(std::uint32_t index, bool muted);

    PulseConnection(MainloopPtr loop, ContextPtr context);

private:
    template <typename Snapshot>
    PulseResult<std::vector<Snapshot>> collect(const std::function<pa_operation*(void* userdata)>& start);
    PulseResult<void> run_setter(const std::function<pa_operation*(void* userdata)>& start);
    // Runs the main loop until `done` holds or the reply time is over.
    PulseResult<void> run_until(const std::function<bool()>& done);
    PulseResult<void> wait(pa_operation* started, const std::function<bool()>& answered);
    std::string error_text() const;

    MainloopPtr m_loop;
    ContextPtr m_context;
};

// The mean of the channel volumes as a scalar: PA_VOLUME_NORM (100 %) is 1.0.
[[nodiscard]] float volume_scalar(const pa_cvolume& volume);
// Every channel of `like` at `scalar`, so that volume_scalar reads back what was set.
[[nodiscard]] pa_cvolume uniform_volume(const pa_cvolume& like, float scalar);

}  // namespace tq::platform::pulse
