#include "local_whisper/local_context.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "local_whisper/model_layout.h"
#include "whisper.h"

namespace tq::local_whisper {
namespace {

constexpr const char* kLoadFailed = "Failed to create a new whisper context.";
constexpr std::size_t kDtwMemoryBytes = 128ull * 1024 * 1024;

// whisper.cpp and ggml write several lines per load and per decoding state; keep their warnings
// and errors, drop the rest.
void keep_only_warnings_and_errors(ggml_log_level level, const char* text, void*) {
    static thread_local ggml_log_level last = GGML_LOG_LEVEL_INFO;
    if (level != GGML_LOG_LEVEL_CONT) last = level;
    if (last == GGML_LOG_LEVEL_WARN || last == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

void quiet_whisper_logs() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(keep_only_warnings_and_errors, nullptr); });
}

// The loader reads each tensor straight into the buffer whisper.cpp has just allocated for it, so
// every 4 KiB page of the 148 MB of weights is first touched by that read and costs a page fault
// of its own (on a virtual machine an expensive one). Faulting a large destination in with one
// call before the read takes about a third off the load here. Only a hint: a kernel that does
// not know it, or memory it refuses, is left to fault as before.
constexpr std::size_t kPrefaultMinBytes = 64 * 1024;  // the tensors; not the vocabulary's many small reads

void prefault_for_writing(void* destination, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (bytes < kPrefaultMinBytes) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (page == 0 || (page & (page - 1)) != 0) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(destination) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(destination) + bytes) & ~(page - 1);
    // Whole pages inside the destination only; the contents stay as they are.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)destination;
    (void)bytes;
#endif
}

void report_rejected(const std::string& reason) {
    const std::string line = "[TQ] Local model file rejected: " + reason + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

whisper_context_params context_params() {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_mem_size = kDtwMemoryBytes;
    return params;
}

}  // namespace

LocalContext::~LocalContext() { whisper_free(m_context); }

std::expected<std::shared_ptr<LocalContext>, std::string> LocalContext::load(
    const std::filesystem::path& model_path) {
    quiet_whisper_logs();

    // One open file for the check and the load.
    std::ifstream file(model_path, std::ios::binary);
    const auto end = file.seekg(0, std::ios::end).tellg();
    if (!file || end < 0) {
        report_rejected("cannot read " + model_path.string());
        return std::unexpected(kLoadFailed);
    }
    file.seekg(0);
    if (auto layout = check_model_layout(file, static_cast<std::uint64_t>(end)); !layout) {
        report_rejected(layout.error());
        return std::unexpected(kLoadFailed);
    }
    file.clear();
    file.seekg(0);

    whisper_model_loader loader{};
    loader.context = &file;
    loader.read = [](void* context, void* output, std::size_t bytes) -> std::size_t {
        prefault_for_writing(output, bytes);
        static_cast<std::ifstream*>(context)->read(static_cast<char*>(output),
                                                   static_cast<std::streamsize>(bytes));
        return bytes;
    };
    loader.eof = [](void* context) -> bool { return static_cast<std::ifstream*>(context)->eof(); };
    loader.close = [](void*) {};

    whisper_context* context = nullptr;
    try {
        context = whisper_init_with_params_no_state(&loader, context_params());
        if (context == nullptr) return std::unexpected(kLoadFailed);
        std::unique_ptr<LocalContext> owner(new LocalContext(context));
        context = nullptr;  // the owner frees it from here on, also when the shared pointer cannot be made
        return std::shared_ptr<LocalContext>(std::move(owner));
    } catch (...) {
        // whisper.cpp catches its own exceptions; what is left is running out of memory.
        if (context != nullptr) whisper_free(context);
        return std::unexpected(kLoadFailed);
    }
}

}  // namespace tq::local_whisper
