// The layout check that stands between a model file and whisper.cpp's loader.

#include "local_whisper/model_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tq::local_whisper {
namespace {

using Bytes = std::vector<char>;

// Reads the whole file in binary mode, so no byte is translated.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds a byte buffer to check_model_layout through a string stream, passing the buffer's size as
// the file size.
std::expected<void, std::string> check(const Bytes& bytes) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    return check_model_layout(in, bytes.size());
}

// Writes value little-endian at offset, overwriting four existing bytes; the buffer must already
// reach offset + 4.
void put_i32(Bytes& bytes, std::size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xff);
}

// Appends each value as four little-endian bytes.
void append_i32s(Bytes& bytes, std::initializer_list<std::int32_t> values) {
    for (std::int32_t value : values) {
        bytes.resize(bytes.size() + 4);
        put_i32(bytes, bytes.size() - 4, value);
    }
}

// A tensor record: n_dims, name length, type, the dims, the name, then `data_bytes` of data.
void append_tensor(Bytes& bytes, std::initializer_list<std::int32_t> dims, std::int32_t type,
                   std::size_t data_bytes, const std::string& name = "decoder.ln.bias") {
    // Each field of the record header is an int32.
    append_i32s(bytes,
                {static_cast<std::int32_t>(dims.size()), static_cast<std::int32_t>(name.size()), type});
    append_i32s(bytes, dims);
    bytes.insert(bytes.end(), name.begin(), name.end());
    // The data is zeros, and its length is not checked against dims here, so a test can make it
    // too short.
    bytes.resize(bytes.size() + data_bytes, 0);
}

// The vocabulary count starts after 4 magic bytes, 11 int32 header fields, two int32 filter
// dimensions and an 80 × 201 table of 4-byte values: 4 + 44 + 8 + 64,320 = 64,376.
constexpr std::size_t kVocabularyOffset = 4 + 11 * 4 + 8 + 80 * 201 * 4;

TEST(ModelLayout, AcceptsWhisperCppsTestModelAndTheSyntheticOne) {
    // The same model file is checked through the in-memory path here, while TQ_TEST_MODEL below is
    // read straight from a file stream.
    const Bytes weightless = read_file(TQ_WEIGHTLESS_MODEL);
    ASSERT_EQ(weightless.size(), 586'836u);
    EXPECT_TRUE(check(weightless).has_value());

    std::ifstream synthetic(TQ_TEST_MODEL, std::ios::binary);
    auto result = check_model_layout(synthetic, std::filesystem::file_size(TQ_TEST_MODEL));
    EXPECT_TRUE(result.has_value()) << result.error();
}

TEST(ModelLayout, RefusesWhatWhisperCppWouldMishandle) {
    const Bytes weightless = read_file(TQ_WEIGHTLESS_MODEL);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        std::string expected;
    };
    // Offsets follow that layout: n_vocab at 4, n_audio_layer at 20, ftype at 44 and the second
    // filter dimension at 52. The first vocabulary entry's length comes right after the count, so
    // -1 there reads as 4294967295.
    const std::vector<Case> cases = {
        {"empty", [](Bytes& b) { b.clear(); }, "the file ends inside the magic number (at byte 0)"},
        {"bad magic", [](Bytes& b) { b[0] = 'x'; }, "not a ggml model file (bad magic number)"},
        {"another vocabulary size", [](Bytes& b) { put_i32(b, 4, 51865); },
         "not the English base model (n_vocab is 51865, expected 51864)"},
        {"a large model", [](Bytes& b) { put_i32(b, 4 + 4 * 4, 32); },
         "not the English base model (n_audio_layer is 32, expected 6)"},
        {"quantised weights", [](Bytes& b) { put_i32(b, 4 + 10 * 4, 8); },
         "not the English base model (ftype is 8, expected 1)"},
        {"other mel filters", [](Bytes& b) { put_i32(b, 48 + 4, 200); },
         "the mel filters are 80 x 200, expected 80 x 201"},
        {"a made-up vocabulary count", [](Bytes& b) { put_i32(b, kVocabularyOffset, 1000); },
         "the vocabulary has 1000 entries, expected 50257"},
        {"a token of 4 GB", [](Bytes& b) { put_i32(b, kVocabularyOffset + 4, -1); },
         "vocabulary entry 0 is 4294967295 bytes long"},
        {"cut inside the vocabulary", [](Bytes& b) { b.resize(100'000); },
         "the file ends inside the vocabulary (at byte 99998)"},
        {"a tensor with five dimensions",
         [](Bytes& b) {
             // Tensors are appended after the weightless model's end, so each is record 0 unless
             // another record comes before it.
             append_tensor(b, {1, 1, 1, 1, 1}, 0, 4);
         },
         "tensor record 0 has 5 dimensions"},
        {"an unknown tensor type", [](Bytes& b) { append_tensor(b, {512}, 7, 1024); },
         "tensor record 0 has type 7"},
        {"a dimension of zero",
         [](Bytes& b) {
             append_tensor(b, {512, 0}, 0, 0);
         },
         "tensor record 0 has a dimension of 0"},
        {"more elements than whisper.cpp counts",
         [](Bytes& b) {
             // 65,536 × 65,536 is 4,294,967,296 elements, refused from the header alone, since no
             // data follows.
             append_tensor(b, {65536, 65536}, 1, 0);
         },
         "tensor record 0 has too many elements"},
        {"a nameless tensor",
         [](Bytes& b) {
             append_tensor(b, {512}, 0, 2048);
             // The first record is valid, so the check moves on and fails on the second record's
             // empty name.
             append_tensor(b, {512}, 0, 2048, "");
         },
         "tensor record 1 has a name of 0 bytes"},
        {"data past the end", [](Bytes& b) { append_tensor(b, {512}, 1, 1023); },
         "the file ends inside tensor record 0 (at byte 586867)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a fresh copy of the weightless model.
        Bytes bytes = weightless;
        c.change(bytes);
        auto result = check(bytes);
        ASSERT_FALSE(result.has_value());
        // In the last case, 586,836 + 12 header bytes + 4 for the one dimension + 15 name bytes =
        // 586,867. The 1,024 bytes of data should start there, but only 1,023 are present.
        EXPECT_EQ(result.error(), c.expected);
    }

    Bytes whole = weightless;
    append_tensor(whole, {512}, 0, 2048);
    // Type 0 takes 4 bytes per element (512 → 2048) and type 1 takes 2 (3 × 80 × 512 × 2). With
    // exact sizes, the appended records pass.
    append_tensor(whole, {3, 80, 512}, 1, 3 * 80 * 512 * 2, "encoder.conv1.weight");
    EXPECT_TRUE(check(whole).has_value());
}

}  // namespace
}  // namespace tq::local_whisper
