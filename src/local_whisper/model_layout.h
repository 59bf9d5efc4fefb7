#pragma once
// The layout check of a model file before whisper.cpp reads it.
//
// whisper.cpp trusts the file: hyperparameters of another model make it allocate many gigabytes,
// a tensor header with more than four dimensions writes past an array, a made-up vocabulary makes
// decoding throw. So the file must be the English base model in the ggml format, f16 weights:
// the magic, the base.en hyperparameters, 80 x 201 mel filters, 50,257 vocabulary entries of
// sane length, then tensor records (f32 or f16, one to four positive dimensions, a name) that end
// exactly at the end of the file. The weights themselves are not read. Pure; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <istream>
#include <string>

namespace tq::local_whisper {

// Reads `in` from its current position to `size` bytes in. On failure, says what is wrong.
[[nodiscard]] std::expected<void, std::string> check_model_layout(std::istream& in, std::uint64_t size);

// What the header of a model must declare: the eleven hyperparameters in file order (n_vocab,
// n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
// n_text_layer, n_mels, ftype), the mel filter bands and bins, and the vocabulary entries.
struct ModelShape {
    std::array<std::int32_t, 11> hyperparameters;
    std::int32_t mel_bands;
    std::int32_t mel_bins;
    std::int32_t vocabulary_entries;
};

// The English base model, f16 weights.
inline constexpr ModelShape kBaseEnShape = {{51864, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1}, 80, 201, 50257};

// The same check against another shape, reading the file in blocks of `block_bytes` (at least 4).
// check_model_layout(in, size) is this with kBaseEnShape and 64 KiB blocks; a tiny shape and small
// blocks let the fuzzer reach the tensor records and the block edges with inputs of a few bytes.
[[nodiscard]] std::expected<void, std::string> check_model_layout(std::istream& in, std::uint64_t size,
                                                                  const ModelShape& shape,
                                                                  std::size_t block_bytes);

}  // namespace tq::local_whisper
