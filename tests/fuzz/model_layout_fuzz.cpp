// libFuzzer target: whatever bytes sit in the model file, the layout check answers yes or a reason
// and never crashes, loops or reads out of bounds; the answer does not depend on how the file is cut
// into blocks, and a file is accepted only when it really holds the bytes it claims.
//
// Input: a control byte, a size byte, then the file. The control byte picks the block size and
// whether the check expects the English base model or a tiny model of the same layout (three
// vocabulary entries, 1 x 2 mel filters), whose tensor records a short input reaches. The size byte
// makes the size the check is given differ from the bytes the stream holds by -8 to +7, as when the
// file changes while it is read.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "local_whisper/model_layout.h"

namespace {

using tq::local_whisper::ModelShape;

constexpr ModelShape kTinyShape = {tq::local_whisper::kBaseEnShape.hyperparameters, 1, 2, 3};
constexpr std::array<std::size_t, 8> kBlockSizes = {4, 5, 7, 8, 13, 64, 4096, 64 * 1024};

std::expected<void, std::string> check(const std::string& file, std::uint64_t size, const ModelShape& shape,
                                       std::size_t block_bytes) {
    std::istringstream in(file);
    return tq::local_whisper::check_model_layout(in, size, shape, block_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    try {
        const std::uint8_t control = data[0];
        const int size_change = static_cast<int>(data[1] & 0x0f) - 8;
        const std::string file(reinterpret_cast<const char*>(data + 2), size - 2);
        const std::uint64_t claimed = static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, static_cast<std::int64_t>(file.size()) + size_change));
        const ModelShape& shape = (control & 0x80) != 0 ? tq::local_whisper::kBaseEnShape : kTinyShape;

        const auto result = check(file, claimed, shape, kBlockSizes[control % kBlockSizes.size()]);
        if (result) {
            TQ_FUZZ_CHECK(claimed <= file.size());
        } else {
            TQ_FUZZ_CHECK(!result.error().empty());
        }
        // The same answer, word for word, when the file is read in blocks of another size.
        const auto again = check(file, claimed, shape, kBlockSizes[(control / 8) % kBlockSizes.size()]);
        TQ_FUZZ_CHECK(again.has_value() == result.has_value());
        if (!result) TQ_FUZZ_CHECK(again.error() == result.error());

        // A stream with more after the claimed end gives the same answer: the check stops there.
        if (claimed <= file.size()) {
            const auto longer = check(file + std::string(16, '\x7f'), claimed, shape, 64 * 1024);
            TQ_FUZZ_CHECK(longer.has_value() == result.has_value());
            if (!result) TQ_FUZZ_CHECK(longer.error() == result.error());
        }
    } catch (...) {
        TQ_FUZZ_CHECK(!"an exception escaped");
    }
    return 0;
}
