// libFuzzer target: a damaged settings file never crashes the store, and what the store writes it
// can read back. Store names from the page never lead out of the data folder.
//
// The whole input is read as a store file's text. An accepted file is written the way the store
// saves it, and that text must read back to the same entries and be written again byte for byte the
// same (a saved store that does not load would lose the user's settings at the next start). The
// input, and each of its lines, is also resolved as a store name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "host/store_file.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDataDir = "/home/user/.local/share/com.example.app";
const fs::path kFile = kDataDir / "settings.json";

void check_file(std::string_view text) {
    auto entries = tq::host::parse_store_file(kFile, text);
    if (!entries) {
        TQ_FUZZ_CHECK(entries.error().find(kFile.string()) != std::string::npos);
        return;
    }
    TQ_FUZZ_CHECK(entries->is_object());
    const std::string saved = tq::host::store_file_text(*entries);
    auto again = tq::host::parse_store_file(kFile, saved);
    TQ_FUZZ_CHECK(again.has_value());
    TQ_FUZZ_CHECK(again->size() == entries->size());
    TQ_FUZZ_CHECK(tq::host::store_file_text(*again) == saved);
}

void check_name(std::string_view name) {
    auto file = tq::host::resolve_store_path(kDataDir, name);
    if (!file) {
        TQ_FUZZ_CHECK(!file.error().empty());
        return;
    }
    // Inside the data folder: the folder's own steps, then at least one plain step.
    auto step = file->begin();
    for (const fs::path& part : kDataDir) {
        TQ_FUZZ_CHECK(step != file->end() && *step == part);
        ++step;
    }
    TQ_FUZZ_CHECK(step != file->end());
    for (; step != file->end(); ++step) {
        const std::string part = step->string();
        TQ_FUZZ_CHECK(!part.empty() && part != "." && part != "..");
        TQ_FUZZ_CHECK(part.find_first_of("/\\:") == std::string::npos);
        TQ_FUZZ_CHECK(part.find('\0') == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const std::string_view input = tq::fuzz::as_text(data, size);
        check_file(input);
        check_name(input);
        for (std::string_view line : tq::fuzz::split_input(input, '\n')) check_name(line);
    } catch (...) {
        TQ_FUZZ_CHECK(!"an exception escaped");
    }
    return 0;
}
