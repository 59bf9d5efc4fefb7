#pragma once
// Helpers shared by the fuzz targets: the input cut into pieces, and a failed check that stops the
// run with a readable line before libFuzzer keeps the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tq::fuzz {

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every `separator` byte (the dictionaries carry it); there is always one piece.
inline std::vector<std::string_view> split_input(std::string_view input, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = input.find(separator);
        pieces.push_back(input.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        input.remove_prefix(at + 1);
    }
}

// Aborts with the failed condition: libFuzzer reports it as a crash and keeps the input.
[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

}  // namespace tq::fuzz

#define TQ_FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::tq::fuzz::fail(#condition, __FILE__, __LINE__))
