/*
 * Gives blocking access to a PulseAudio server over a private, non-threaded main loop. Each query
 * or setter starts an asynchronous operation whose callback writes into an answer object on the
 * caller's stack, passed as userdata; wait() then pumps the loop on the calling thread until that
 * answer is marked finished, the operation stops running, or kPulseReplyTimeout runs out. The
 * callbacks copy what is needed out of the library's info structs into snapshots, because those
 * structs live only for the callback. Nothing guards the loop, so calls on one connection must not
 * overlap. volume_scalar and uniform_volume convert between channel volumes and a float where 1.0
 * is the normal volume.
 */
#include "platform/linux/capture_volume_pulse.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace tq::platform::pulse {
namespace {

// One list query's result: an item is added per callback, finished is set by the closing call, and
// failed records that it closed with an error.
template <typename Snapshot>
struct Collected {
    std::vector<Snapshot> items;
    bool finished = false;
    bool failed = false;
};

SourceSnapshot snapshot_of(const pa_source_info& info) {
    SourceSnapshot snapshot;
    snapshot.index = info.index;
    if (info.description != nullptr) {
        snapshot.description = info.description;
    }
    snapshot.volume = info.volume;
    // A valid sink index here means this source records what that sink plays.
    snapshot.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return snapshot;
}

std::optional<std::uint32_t> process_id_of(const pa_proplist* properties) {
    const char* text =
        properties != nullptr ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view digits(text);
    std::uint32_t value = 0;
    // Accepts only a whole decimal number that fits: "123abc", an empty value or one past
    // 4294967295 give no id.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

SourceOutputSnapshot snapshot_of(const pa_source_output_info& info) {
    SourceOutputSnapshot snapshot;
    snapshot.index = info.index;
    snapshot.source = info.source;
    snapshot.process_id = process_id_of(info.proplist);
    snapshot.has_volume = info.has_volume != 0;
    snapshot.volume = info.volume;
    snapshot.muted = info.mute != 0;
    return snapshot;
}

// The info callback of every list and single-item query: one call per item, then one with eol.
template <typename Info>
void collect_info(pa_context* /*context*/, const Info* info, int eol, void* userdata) {
    // The snapshot type follows from the snapshot_of overload for Info, so one template serves
    // source and source-output queries; userdata must point at the matching Collected or the cast
    // is wrong.
    auto& out = *static_cast<Collected<decltype(snapshot_of(*info))>*>(userdata);
    if (eol != 0) {
        // A negative eol ends a query that failed, for example a lookup of an index that does not
        // exist; a positive one ends a complete list.
        out.failed = eol < 0;
        out.finished = true;
        return;
    }
    out.items.push_back(snapshot_of(*info));
}

struct SetterAnswer {
    bool finished = false;
    bool succeeded = false;
};

void on_setter_answer(pa_context* /*context*/, int success, void* userdata) {
    auto& answer = *static_cast<SetterAnswer*>(userdata);
    answer.succeeded = success != 0;
    answer.finished = true;
}

struct ServerAnswer {
    bool finished = false;
    std::string default_source;
};

void on_server_info(pa_context* /*context*/, const pa_server_info* info, void* userdata) {
    auto& answer = *static_cast<ServerAnswer*>(userdata);
    // On a failed query info is null and the name stays empty, which default_endpoint() then
    // reports as having no default source.
    if (info != nullptr && info->default_source_name != nullptr) {
        answer.default_source = info->default_source_name;
    }
    answer.finished = true;
}

template <typename T>
PulseResult<T> only_item(PulseResult<std::vector<T>> items) {
    if (!items) {
        return std::unexpected(std::move(items.error()));
    }
    // A single-item lookup that ended with no item, or one that returned several, is reported as a
    // missing entity.
    if (items->size() != 1) {
        return std::unexpected(pa_strerror(PA_ERR_NOENTITY));
    }
    return std::move(items->front());
}

}  // namespace

PulseConnection::PulseConnection(MainloopPtr loop, ContextPtr context)
    : m_loop(std::move(loop)), m_context(std::move(context)) {}

PulseResult<std::shared_ptr<PulseConnection>> PulseConnection::connect() {
    MainloopPtr loop(pa_mainloop_new());
    if (!loop) {
        return std::unexpected("Cannot create a PulseAudio main loop");
    }
    ContextPtr context(pa_context_new(pa_mainloop_get_api(loop.get()), "Tallowquill capture volume"));
    if (!context) {
        return std::unexpected("Cannot create a PulseAudio context");
    }
    auto connection = std::make_shared<PulseConnection>(std::move(loop), std::move(context));
    pa_context* raw = connection->m_context.get();
    // No autospawn: when no server runs, the connection fails rather than starting one.
    if (pa_context_connect(raw, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(connection->error_text());
    }
    // Waiting for READY alone would spin until the timeout on a refused connection; a failed or
    // terminated state ends the wait at once.
    const auto settled = [raw] {
        const pa_context_state_t state = pa_context_get_state(raw);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    if (auto waited = connection->run_until(settled); !waited) {
        return std::unexpected(std::move(waited.error()));
    }
    // Settled but not ready means the connection failed; the context's error says why.
    if (pa_context_get_state(raw) != PA_CONTEXT_READY) {
        return std::unexpected(connection->error_text());
    }
    return connection;
}

std::string PulseConnection::error_text() const { return pa_strerror(pa_context_errno(m_context.get())); }

PulseResult<void> PulseConnection::run_until(const std::function<bool()>& done) {
    // One deadline for the whole wait, not per iteration, so many short wakeups cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + kPulseReplyTimeout;
    while (!done()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return std::unexpected("PulseAudio did not answer in time");
        }
        // The loop may sleep only for what is left: with 1.5 s left, the poll waits at most
        // 1500000 microseconds.
        const auto left_us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        if (pa_mainloop_prepare(m_loop.get(), static_cast<int>(left_us)) < 0 ||
            pa_mainloop_poll(m_loop.get()) < 0 || pa_mainloop_dispatch(m_loop.get()) < 0) {
            return std::unexpected("The PulseAudio main loop failed");
        }
    }
    return {};
}

PulseResult<void> PulseConnection::wait(pa_operation* started, const std::function<bool()>& answered) {
    // A null operation means the library would not start the request; the context's error holds
    // the reason.
    if (started == nullptr) {
        return std::unexpected(error_text());
    }
    // OperationPtr drops the operation's reference on every return path.
    const OperationPtr operation(started);
    auto waited = run_until(
        [&] { return answered() || pa_operation_get_state(operation.get()) != PA_OPERATION_RUNNING; });
    if (!waited) {
        // No callback may run into this stack frame after we leave it.
        pa_operation_cancel(operation.get());
        return waited;
    }
    if (!answered()) {
        // Cancelled by the library: the connection went away.
        return std::unexpected(error_text());
    }
    return {};
}

template <typename Snapshot>
PulseResult<std::vector<Snapshot>> PulseConnection::collect(
    const std::function<pa_operation*(void*)>& start) {
    Collected<Snapshot> out;
    // start() receives the address of out as userdata, which collect_info fills.
    if (auto waited = wait(start(&out), [&] { return out.finished; }); !waited) {
        return std::unexpected(std::move(waited.error()));
    }
    if (out.failed) {
        return std::unexpected(error_text());
    }
    return std::move(out.items);
}

PulseResult<void> PulseConnection::run_setter(const std::function<pa_operation*(void*)>& start) {
    SetterAnswer answer;
    if (auto waited = wait(start(&answer), [&] { return answer.finished; }); !waited) {
        return waited;
    }
    // The server answered but refused the change; the context's error gives its reason.
    if (!answer.succeeded) {
        return std::unexpected(error_text());
    }
    return {};
}

PulseResult<std::string> PulseConnection::default_source_name() {
    ServerAnswer answer;
    if (auto waited = wait(pa_context_get_server_info(m_context.get(), on_server_info, &answer),
                           [&] { return answer.finished; });
        !waited) {
        return std::unexpected(std::move(waited.error()));
    }
    // Empty when the server named no default source.
    return std::move(answer.default_source);
}

PulseResult<SourceSnapshot> PulseConnection::source(const std::string& name) {
    return only_item(collect<SourceSnapshot>([&](void* userdata) {
        return pa_context_get_source_info_by_name(m_context.get(), name.c_str(), collect_info<pa_source_info>,
                                                  userdata);
    }));
}

PulseResult<SourceSnapshot> PulseConnection::source(std::uint32_t index) {
    return only_item(collect<SourceSnapshot>([&](void* userdata) {
        return pa_context_get_source_info_by_index(m_context.get(), index, collect_info<pa_source_info>,
                                                   userdata);
    }));
}

PulseResult<std::vector<SourceSnapshot>> PulseConnection::sources() {
    return collect<SourceSnapshot>([&](void* userdata) {
        return pa_context_get_source_info_list(m_context.get(), collect_info<pa_source_info>, userdata);
    });
}

PulseResult<SourceOutputSnapshot> PulseConnection::source_output(std::uint32_t index) {
    return only_item(collect<SourceOutputSnapshot>([&](void* userdata) {
        return pa_context_get_source_output_info(m_context.get(), index, collect_info<pa_source_output_info>,
                                                 userdata);
    }));
}

PulseResult<std::vector<SourceOutputSnapshot>> PulseConnection::source_outputs() {
    return collect<SourceOutputSnapshot>([&](void* userdata) {
        return pa_context_get_source_output_info_list(m_context.get(), collect_info<pa_source_output_info>,
                                                      userdata);
    });
}

PulseResult<void> PulseConnection::set_source_volume(std::uint32_t index, const pa_cvolume& volume) {
    return run_setter([&](void* userdata) {
        return pa_context_set_source_volume_by_index(m_context.get(), index, &volume, on_setter_answer,
                                                     userdata);
    });
}

PulseResult<void> PulseConnection::set_source_output_volume(std::uint32_t index, const pa_cvolume& volume) {
    return run_setter([&](void* userdata) {
        return pa_context_set_source_output_volume(m_context.get(), index, &volume, on_setter_answer,
                                                   userdata);
    });
}

PulseResult<void> PulseConnection::set_source_output_mute(std::uint32_t index, bool muted) {
    return run_setter([&](void* userdata) {
        return pa_context_set_source_output_mute(m_context.get(), index, muted ? 1 : 0, on_setter_answer,
                                                 userdata);
    });
}

float volume_scalar(const pa_cvolume& volume) {
    return static_cast<float>(static_cast<double>(pa_cvolume_avg(&volume)) / PA_VOLUME_NORM);
}

pa_cvolume uniform_volume(const pa_cvolume& like, float scalar) {
    // The float is scaled to the library's range and clamped: 0.5 gives 32768, a negative value
    // gives 0, and anything beyond the maximum is capped at PA_VOLUME_MAX.
    const double raw = std::round(static_cast<double>(scalar) * PA_VOLUME_NORM);
    const auto value = static_cast<pa_volume_t>(std::clamp(raw, 0.0, static_cast<double>(PA_VOLUME_MAX)));
    pa_cvolume volume{};
    // Only the channel count of like is kept; every channel gets the same value.
    pa_cvolume_set(&volume, like.channels, value);
    return volume;
}

}  // namespace tq::platform::pulse
