#pragma once
// LocalContext: one loaded whisper.cpp model, shared by every transcription that uses it. The
// whisper.cpp context is freed when the last std::shared_ptr to it goes, so a transcription that
// holds a reference keeps the model alive after the cached slot was emptied or replaced.
//
// Loading reads the file once: its layout is checked first (see model_layout.h), then whisper.cpp
// reads the same open file, so a file swapped in between cannot reach the loader unchecked.
// Decoding only reads the context, so several threads may use one context at the same time, each
// with decoding states of its own. Nothing here throws.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

struct whisper_context;

namespace tq::local_whisper {

class LocalContext {
public:
    // On failure the loader's text, without a prefix: "Failed to create a new whisper context."
    // (a file that fails the layout check gets the same text; its reason goes to standard error).
    [[nodiscard]] static std::expected<std::shared_ptr<LocalContext>, std::string> load(
        const std::filesystem::path& model_path);

    LocalContext(const LocalContext&) = delete;
    LocalContext& operator=(const LocalContext&) = delete;
    ~LocalContext();

    [[nodiscard]] whisper_context* get() const { return m_context; }

private:
    explicit LocalContext(whisper_context* context) : m_context(context) {}
    whisper_context* m_context;
};

}  // namespace tq::local_whisper
