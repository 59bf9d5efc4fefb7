#pragma once
// The loaded local recognition context, shared by the local engine's threads. The engine arrives
// with the local transcription module.

namespace tq::local_whisper {

struct LocalContext {};

}  // namespace tq::local_whisper
