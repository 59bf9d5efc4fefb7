#include "local_whisper/model_layout.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tq::local_whisper {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;

// The names of ModelShape::hyperparameters, in file order.
constexpr std::array<std::string_view, 11> kHyperparameterNames = {
    "n_vocab",      "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
    "n_text_state", "n_text_head", "n_text_layer",  "n_mels",       "ftype",
};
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
    Reader(std::istream& in, std::uint64_t size, std::size_t block_bytes)
        : m_in(in), m_size(size), m_block(std::max<std::size_t>(block_bytes, 4)) {}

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

std::optional<std::string> check_hyperparameters(Reader& reader, const ModelShape& shape) {
    if (reader.u32("the magic number") != kGgmlMagic) {
        return reader.error() ? reader.error() : "not a ggml model file (bad magic number)";
    }
    for (std::size_t i = 0; i < kHyperparameterNames.size(); ++i) {
        const std::int32_t value = reader.i32("the hyperparameters");
        if (reader.error()) return reader.error();
        const std::int32_t expected = shape.hyperparameters[i];
        if (value != expected) {
            return "not the English base model (" + std::string(kHyperparameterNames[i]) + " is " +
                   std::to_string(value) + ", expected " + std::to_string(expected) + ")";
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_mel_filters_and_vocabulary(Reader& reader, const ModelShape& shape) {
    const std::int32_t bands = reader.i32("the mel filters");
    const std::int32_t bins = reader.i32("the mel filters");
    if (reader.error()) return reader.error();
    if (bands != shape.mel_bands || bins != shape.mel_bins) {
        return "the mel filters are " + std::to_string(bands) + " x " + std::to_string(bins) + ", expected " +
               std::to_string(shape.mel_bands) + " x " + std::to_string(shape.mel_bins);
    }
    reader.skip(static_cast<std::uint64_t>(bands) * static_cast<std::uint64_t>(bins) * sizeof(float),
                "the mel filters");

    const std::int32_t entries = reader.i32("the vocabulary");
    if (reader.error()) return reader.error();
    if (entries != shape.vocabulary_entries) {
        return "the vocabulary has " + std::to_string(entries) + " entries, expected " +
               std::to_string(shape.vocabulary_entries);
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
    return check_model_layout(in, size, kBaseEnShape, 64 * 1024);
}

std::expected<void, std::string> check_model_layout(std::istream& in, std::uint64_t size,
                                                    const ModelShape& shape, std::size_t block_bytes) {
    Reader reader(in, size, block_bytes);
    std::optional<std::string> problem = check_hyperparameters(reader, shape);
    if (!problem) problem = check_mel_filters_and_vocabulary(reader, shape);
    for (int index = 0; !problem && reader.remaining() > 0; ++index) problem = check_tensor(reader, index);
    if (problem) return std::unexpected(std::move(*problem));
    return {};
}

}  // namespace tq::local_whisper
