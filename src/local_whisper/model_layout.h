#pragma once
// The layout check of a model file before whisper.cpp reads it.
//
// whisper.cpp trusts the file: hyperparameters of another model make it allocate many gigabytes,
// a tensor header with more than four dimensions writes past an array, a made-up vocabulary makes
// decoding throw. So the file must be the English base model in the ggml format, f16 weights:
// the magic, the base.en hyperparameters, 80 x 201 mel filters, 50,257 vocabulary entries of
// sane length, then tensor records (f32 or f16, one to four positive dimensions, a name) that end
// exactly at the end of the file. The weights themselves are not read. Pure; any thread.

#include <cstdint>
#include <expected>
#include <istream>
#include <string>

namespace tq::local_whisper {

// Reads `in` from its current position to `size` bytes in. On failure, says what is wrong.
[[nodiscard]] std::expected<void, std::string> check_model_layout(std::istream& in, std::uint64_t size);

}  // namespace tq::local_whisper
