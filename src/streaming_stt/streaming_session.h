#pragma once
// One live streaming session with the relay. The engine arrives with the streaming module; until
// then a session is never started.

namespace tq::streaming_stt {

struct StreamingSession {};

}  // namespace tq::streaming_stt
