#include "local_whisper/model_layout.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tq::local_whisper {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;

struct Hyperparameter {
    std::string_view name;
    std::int32_t expected;
};

// The English base model, in file order; ftype 1 is f16 weights.
constexpr std::array<Hyperparameter, 11> kBaseEn = {{
    {"n_vocab", 51864},
    {"n_audio_ctx", 1500},
    {"n_audio_state", 512},
    {"n_audio_head", 8},
    {"n_audio_layer", 6},
    {"n_text_ctx", 448},
    {"n_text_state", 512},
    {"n_text_head", 8},
    {"n_text_layer", 6},
    {"n_mels", 80},
    {"ftype", 1},
}};
constexpr std::int32_t kMelBands = 80;
constexpr std::int32_t kMelBins = 201;
constexpr std::int32_t kVocabularyEntries = 50257;
constexpr std::uint32_t kMaxTokenBytes = 256;  // the longest base.en token has 128
constexpr std::int32_t kMaxTensorDims = 4;     // whisper.cpp reads the dimensions into int32_t[4]
constexpr std::int32_t kMaxTensorNameBytes = 256;
constexpr std::uint64_t kMaxTensorElements = 0x7fffffff;  // whisper.cpp counts them in an int32_t

// Reads little-endian values up to a known end. The first failure sticks: later reads answer 0
// and do nothing, and error() says where the file ended.
//
// The header and the vocabulary are some 600 kB of small fields: they are read in large blocks
// and parsed from memory. Each skip that leaves the block seeks the stream once (a seek throws
// away the stream's own buffer, so seeking past every vocabulary entry would cost a system call
// or two per entry).
class Reader {
public:
    Reader(std::istream& in, std::uint64_t size) : m_in(in), m_size(size), m_block(kBlockBytes) {}

    [[nodiscard]] std::uint64_t remaining() const { return m_size - m_offset; }
    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }

    std::uint32_t u32(std::string_view what) {
        if (m_error) return 0;
        if (remaining() < 4 || !buffer(4)) {
            fail(what);
            return 0;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_block.data() + m_begin);
        m_begin += 4;
        m_offset += 4;
        return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
               std::uint32_t{bytes[3]} << 24;
    }
    std::int32_t i32(std::string_view what) { return static_cast<std::int32_t>(u32(what)); }
    void skip(std::uint64_t bytes, std::string_view what) {
        if (m_error) return;
        if (remaining() < bytes) {
            fail(what);
            return;
        }
        const std::size_t buffered = m_end - m_begin;
        if (bytes <= buffered) {
            m_begin += static_cast<std::size_t>(bytes);
        } else {
            if (!m_in.seekg(static_cast<std::streamoff>(bytes - buffered), std::ios::cur)) {
                fail(what);
                return;
            }
            m_begin = m_end = 0;
        }
        m_offset += bytes;
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;

    // At least `bytes` (at most a block) of the file from the current offset lie in the block.
    bool buffer(std::size_t bytes) {
        if (m_end - m_begin >= bytes) return true;
        std::copy(m_block.begin() + static_cast<std::ptrdiff_t>(m_begin),
                  m_block.begin() + static_cast<std::ptrdiff_t>(m_end), m_block.begin());
        m_end -= m_begin;
        m_begin = 0;
        // Never past the end the caller named: the stream may go on, and the seeks count from
        // where the block ends.
        const std::uint64_t unread = remaining() - m_end;
        const auto wanted =
            static_cast<std::streamsize>(std::min<std::uint64_t>(m_block.size() - m_end, unread));
        m_in.read(m_block.data() + m_end, wanted);
        m_end += static_cast<std::size_t>(m_in.gcount());
        return m_end >= bytes;
    }

    void fail(std::string_view what) {
        m_error = "the file ends inside " + std::string(what) + " (at byte " + std::to_string(m_offset) + ")";
    }
    std::istream& m_in;
    std::uint64_t m_size;
    std::uint64_t m_offset = 0;  // of the next byte to parse, from where the reader started
    std::vector<char> m_block;
    std::size_t m_begin = 0;  // the unparsed bytes of the block
    std::size_t m_end = 0;
    std::optional<std::string> m_error;
};

std::optional<std::string> check_hyperparameters(Reader& reader) {
    if (reader.u32("the magic number") != kGgmlMagic) {
        return reader.error() ? reader.error() : "not a ggml model file (bad magic number)";
    }
    for (const Hyperparameter& parameter : kBaseEn) {
        const std::int32_t value = reader.i32("the hyperparameters");
        if (reader.error()) return reader.error();
        if (value != parameter.expected) {
            return "not the English base model (" + std::string(parameter.name) + " is " +
                   std::to_string(value) + ", expected " + std::to_string(parameter.expected) + ")";
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_mel_filters_and_vocabulary(Reader& reader) {
    const std::int32_t bands = reader.i32("the mel filters");
    const std::int32_t bins = reader.i32("the mel filters");
    if (reader.error()) return reader.error();
    if (bands != kMelBands || bins != kMelBins) {
        return "the mel filters are " + std::to_string(bands) + " x " + std::to_string(bins) + ", expected " +
               std::to_string(kMelBands) + " x " + std::to_string(kMelBins);
    }
    reader.skip(std::uint64_t{kMelBands} * kMelBins * sizeof(float), "the mel filters");

    const std::int32_t entries = reader.i32("the vocabulary");
    if (reader.error()) return reader.error();
    if (entries != kVocabularyEntries) {
        return "the vocabulary has " + std::to_string(entries) + " entries, expected " +
               std::to_string(kVocabularyEntries);
    }
    for (std::int32_t i = 0; i < entries; ++i) {
        const std::uint32_t length = reader.u32("the vocabulary");
        if (length > kMaxTokenBytes)
            return "vocabulary entry " + std::to_string(i) + " is " + std::to_string(length) + " bytes long";
        reader.skip(length, "the vocabulary");
        if (reader.error()) return reader.error();
    }
    return std::nullopt;
}

std::optional<std::string> check_tensor(Reader& reader, int index) {
    const std::string what = "tensor record " + std::to_string(index);
    const std::int32_t n_dims = reader.i32(what);
    const std::int32_t name_bytes = reader.i32(what);
    const std::int32_t type = reader.i32(what);
    if (reader.error()) return reader.error();
    if (n_dims < 1 || n_dims > kMaxTensorDims) return what + " has " + std::to_string(n_dims) + " dimensions";
    if (name_bytes < 1 || name_bytes > kMaxTensorNameBytes) {
        return what + " has a name of " + std::to_string(name_bytes) + " bytes";
    }
    // An f16 model stores f32 (type 0) and f16 (type 1) tensors only.
    if (type != 0 && type != 1) return what + " has type " + std::to_string(type);
    std::uint64_t elements = 1;
    for (std::int32_t d = 0; d < n_dims; ++d) {
        const std::int32_t extent = reader.i32(what);
        if (reader.error()) return reader.error();
        if (extent < 1) return what + " has a dimension of " + std::to_string(extent);
        elements *= static_cast<std::uint64_t>(extent);
        if (elements > kMaxTensorElements) return what + " has too many elements";
    }
    reader.skip(static_cast<std::uint64_t>(name_bytes), what);
    reader.skip(elements * (type == 0 ? 4u : 2u), what);
    return reader.error();
}

}  // namespace

std::expected<void, std::string> check_model_layout(std::istream& in, std::uint64_t size) {
    Reader reader(in, size);
    std::optional<std::string> problem = check_hyperparameters(reader);
    if (!problem) problem = check_mel_filters_and_vocabulary(reader);
    for (int index = 0; !problem && reader.remaining() > 0; ++index) problem = check_tensor(reader, index);
    if (problem) return std::unexpected(std::move(*problem));
    return {};
}

}  // namespace tq::local_whisper
