#pragma once
// StreamingConfig: the settings of one live stream, built by the dictation session and owned by the
// session thread once the session starts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq::streaming_stt {

enum class StreamingProvider { Deepgram, AssemblyAI };

struct StreamingConfig {
    std::optional<std::string> language;  // absent, empty or "auto" means: let the provider detect
    std::vector<std::string> keywords;    // custom vocabulary, in the page's order
    std::string token;                    // bearer token; never logged
    std::uint32_t sample_rate = 16000;    // Hz
    StreamingProvider provider = StreamingProvider::Deepgram;
};

}  // namespace tq::streaming_stt
