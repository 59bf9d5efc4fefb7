#pragma once
// The native recording indicator: an always-on-top popup with the dictation status and twelve level
// bars that follow the microphone.
//
// Process-wide: the popup, its label and its level live until the process ends. The popup itself is
// the platform's (platform/indicator_window.h), created on first use; it paints from
// native_indicator_frame() on the thread that owns it (the GUI thread, or on Windows a thread of its
// own), so it keeps painting while a command runs.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "host/app_handle.h"
#include "platform/indicator_window.h"

namespace tq {

// Maps the status word ("idle" hides; "error", "cancelled", "processing" and any other word show a
// label) and shows or hides the popup for the primary screen's current size. A failure is logged as
// "native indicator failed: <text>" and returned unchanged. Any thread.
std::expected<void, std::string> apply_indicator_status(host::AppHandle& app, const std::string& status);

// The number of the status the popup was given last; every apply counts one up. Any thread.
[[nodiscard]] std::uint64_t indicator_status_number();

// Applies `status` only while the status numbered `number` is still the last one given, so a
// delayed status never replaces one set meanwhile. True when it was applied (a failure to show is
// logged as above). Statuses are applied one at a time; never call from the GUI thread, whose help
// the popup may wait for while the turn is held. Any other thread.
bool apply_indicator_status_if_latest(host::AppHandle& app, std::uint64_t number, const std::string& status);

// Stores the level clamped to 0..1 and repaints the bars if the popup exists. Any thread.
void set_native_indicator_level(float level);

// Listener of the "audio-level" event: the payload text as a level, 0 when it is not a number.
void on_audio_level_event(const std::string& payload_json);

// Passes an interim transcript to a web-view window labelled "indicator", if one exists; evaluation
// errors are ignored. GUI thread.
void push_live_transcript(host::AppHandle& app, const std::string& text);

// What the popup paints now: the stored label and level at the current time. Any thread.
[[nodiscard]] platform::IndicatorFrame native_indicator_frame();

// Replaces the popup used from now on (tests use a fake). Without a call the platform's popup is
// created on the first show.
void use_indicator_window(std::shared_ptr<platform::IndicatorWindow> window);

}  // namespace tq
