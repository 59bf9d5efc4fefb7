// make_test_model: writes a whisper.cpp model file with the real hyperparameters, mel filters and
// vocabulary of the English base model and synthetic weights. It is exactly as large as the real
// ggml-base.en.bin (147,964,211 bytes) and costs the same to load and run; its text is nonsense.
//
//   make_test_model <gpt-2 encoder.json> <output file> [sentence tokens]
//
// The vocabulary holds each token's raw bytes, as the real file does, so some tokens are not valid
// UTF-8 on their own. The header and mel filters are byte for byte those of whisper.cpp's test models.
//
// Weights are Gaussian (std 0.02) from a fixed seed, layer-norm gains 1, biases 0, so every run
// writes the same bytes; the decoder is set up to say one fixed sentence (GPT-2 token texts, "Ġ" for a
// leading blank; a default of 36 tokens) and then end, whatever the audio. The output appears only once it is
// complete (written beside, then renamed).

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr std::uint64_t kExpectedBytes = 147'964'211;
constexpr int kVocab = 51864, kAudioCtx = 1500, kState = 512, kHeads = 8, kLayers = 6, kTextCtx = 448;
constexpr int kMels = 80, kFftBins = 201, kSampleRate = 16000, kFft = 400;
constexpr int kGptTokens = 50257;

// 36 tokens, about what ten seconds of speech give.
constexpr const char* kDefaultSentence =
    "Every Ġrecording Ġmade Ġwith Ġthis Ġmodel Ġends Ġthe Ġsame Ġway , Ġwhatever Ġwas Ġsaid : Ġthe "
    "Ġsynthetic "
    "Ġweights Ġrepeat Ġone Ġfixed Ġsentence Ġof Ġabout Ġthirty Ġtokens , Ġas Ġlong Ġas Ġten Ġseconds Ġof "
    "Ġreal "
    "Ġspeech .";

class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : m_out(path, std::ios::binary | std::ios::trunc) {}
    explicit operator bool() const { return static_cast<bool>(m_out); }
    void bytes(const void* data, std::size_t size) {
        m_out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        m_written += size;
    }
    void u32(std::uint32_t value) {
        const unsigned char le[4] = {
            static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        bytes(le, 4);
    }
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void f32(float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        u32(bits);
    }
    void f16(std::uint16_t bits) {
        const unsigned char le[2] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8)};
        bytes(le, 2);
    }
    bool close() {
        m_out.close();
        return static_cast<bool>(m_out);
    }
    [[nodiscard]] std::uint64_t written() const { return m_written; }

private:
    std::ofstream m_out;
    std::uint64_t m_written = 0;
};

// IEEE half precision, round to nearest even; the values here are small and finite.
std::uint16_t to_f16(float value) {
    std::uint32_t x;
    std::memcpy(&x, &value, 4);
    const std::uint32_t sign = (x >> 16) & 0x8000;
    const int exponent = static_cast<int>((x >> 23) & 0xff) - 127 + 15;
    std::uint32_t mantissa = x & 0x7fffff;
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00);
    if (exponent <= 0) {
        if (exponent < -10) return static_cast<std::uint16_t>(sign);
        mantissa |= 0x800000;
        const int shift = 14 - exponent;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1), midpoint = 1u << (shift - 1);
        if (rest > midpoint || (rest == midpoint && (half & 1))) ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

// splitmix64 and Box-Muller: fast, and the same numbers everywhere.
class Gaussian {
public:
    float next() {
        if (m_has_spare) {
            m_has_spare = false;
            return m_spare;
        }
        const double u1 = (static_cast<double>(raw() >> 11) + 1.0) / 9007199254740993.0;
        const double u2 = static_cast<double>(raw() >> 11) / 9007199254740992.0;
        const double radius = std::sqrt(-2.0 * std::log(u1)) * 0.02;
        m_spare = static_cast<float>(radius * std::sin(2.0 * std::numbers::pi * u2));
        m_has_spare = true;
        return static_cast<float>(radius * std::cos(2.0 * std::numbers::pi * u2));
    }

private:
    std::uint64_t raw() {
        std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::uint64_t m_state = 20261214;
    bool m_has_spare = false;
    float m_spare = 0.0f;
};

// Slaney-style mel scale, as librosa computes it (htk=False).
double hz_to_mel(double hz) {
    constexpr double f_sp = 200.0 / 3.0, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return hz >= min_log_hz ? min_log_mel + std::log(hz / min_log_hz) / logstep : hz / f_sp;
}
double mel_to_hz(double mel) {
    constexpr double f_sp = 200.0 / 3.0, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return mel >= min_log_mel ? min_log_hz * std::exp(logstep * (mel - min_log_mel)) : f_sp * mel;
}

// librosa.filters.mel(sr=16000, n_fft=400, n_mels=80), Slaney area normalisation, float32.
std::vector<float> mel_filters() {
    std::vector<double> fft_freqs(kFftBins), mel_freqs(kMels + 2);
    for (int k = 0; k < kFftBins; ++k) fft_freqs[k] = k * (kSampleRate / 2.0) / (kFftBins - 1);
    const double top = hz_to_mel(kSampleRate / 2.0);
    for (int m = 0; m < kMels + 2; ++m) mel_freqs[m] = mel_to_hz(top * m / (kMels + 1));
    std::vector<float> weights(static_cast<std::size_t>(kMels) * kFftBins);
    for (int m = 0; m < kMels; ++m) {
        const double lower_width = mel_freqs[m + 1] - mel_freqs[m];
        const double upper_width = mel_freqs[m + 2] - mel_freqs[m + 1];
        const double norm = 2.0 / (mel_freqs[m + 2] - mel_freqs[m]);
        for (int k = 0; k < kFftBins; ++k) {
            const double lower = (fft_freqs[k] - mel_freqs[m]) / lower_width;
            const double upper = (mel_freqs[m + 2] - fft_freqs[k]) / upper_width;
            const auto weight = static_cast<float>(std::max(0.0, std::min(lower, upper)));
            weights[static_cast<std::size_t>(m) * kFftBins + k] = static_cast<float>(weight * norm);
        }
    }
    (void)kFft;
    return weights;
}

// GPT-2 stores each byte as a printable character; this maps the characters back to the bytes.
std::map<char32_t, unsigned char> byte_decoder() {
    std::map<char32_t, unsigned char> decoder;
    int extra = 0;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        decoder[printable ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + extra++)] =
            static_cast<unsigned char>(b);
    }
    return decoder;
}

std::vector<char32_t> code_points(const std::string& utf8) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out.push_back(code);
        i += length;
    }
    return out;
}

// Writes the vocabulary and resolves the sentence, given as GPT-2 token texts separated by blanks
// ("Ġ" stands for a leading blank), to token ids.
bool write_vocabulary(Writer& out, const std::filesystem::path& encoder_json,
                      const std::string& sentence_tokens, std::vector<int>& sentence) {
    std::ifstream in(encoder_json);
    if (!in) return false;
    const nlohmann::json encoder = nlohmann::json::parse(in);
    std::vector<std::string> tokens(kGptTokens);
    const auto decoder = byte_decoder();
    for (const auto& [text, id] : encoder.items()) {
        const int index = id.get<int>();
        if (index < 0 || index >= kGptTokens) return false;
        if (text == "<|endoftext|>") {
            tokens[static_cast<std::size_t>(index)] = text;
            continue;
        }
        std::string bytes;
        for (char32_t c : code_points(text)) {
            const auto found = decoder.find(c);
            if (found == decoder.end()) return false;
            bytes += static_cast<char>(found->second);
        }
        tokens[static_cast<std::size_t>(index)] = bytes;
    }
    std::size_t start = 0;
    while (start < sentence_tokens.size()) {
        std::size_t end = sentence_tokens.find(' ', start);
        if (end == std::string::npos) end = sentence_tokens.size();
        if (end > start) {
            const std::string text = sentence_tokens.substr(start, end - start);
            if (!encoder.contains(text)) {
                std::fprintf(stderr, "make_test_model: no GPT-2 token \"%s\"\n", text.c_str());
                return false;
            }
            sentence.push_back(encoder[text].get<int>());
        }
        start = end + 1;
    }
    if (sentence.empty() || sentence.size() + 2 > static_cast<std::size_t>(kTextCtx)) return false;

    out.i32(kGptTokens);
    for (const std::string& token : tokens) {
        out.u32(static_cast<std::uint32_t>(token.size()));
        out.bytes(token.data(), token.size());
    }
    return true;
}

enum class Fill { Gaussian, Ones, Zeros };

std::vector<float> values(Gaussian& random, std::size_t elements, Fill fill) {
    std::vector<float> out(elements, fill == Fill::Ones ? 1.0f : 0.0f);
    if (fill == Fill::Gaussian) {
        for (float& value : out) value = random.next();
    }
    return out;
}

std::size_t element_count(const std::vector<int>& dims) {
    std::size_t elements = 1;
    for (int d : dims) elements *= static_cast<std::size_t>(d);
    return elements;
}

// One tensor record; dims innermost first, as ggml counts them.
void write_tensor(Writer& out, const std::string& name, const std::vector<int>& dims, bool f16,
                  const std::vector<float>& data) {
    out.i32(static_cast<std::int32_t>(dims.size()));
    out.i32(static_cast<std::int32_t>(name.size()));
    out.i32(f16 ? 1 : 0);
    for (int d : dims) out.i32(d);
    out.bytes(name.data(), name.size());
    std::vector<unsigned char> bytes(data.size() * (f16 ? 2 : 4));
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (f16) {
            const std::uint16_t bits = to_f16(data[i]);
            bytes[2 * i] = static_cast<unsigned char>(bits);
            bytes[2 * i + 1] = static_cast<unsigned char>(bits >> 8);
        } else {
            std::memcpy(&bytes[4 * i], &data[i],
                        4);  // little-endian hosts only, like whisper.cpp's own files
        }
    }
    out.bytes(bytes.data(), bytes.size());
}

void write_tensor(Writer& out, Gaussian& random, const std::string& name, const std::vector<int>& dims,
                  bool f16, Fill fill) {
    write_tensor(out, name, dims, f16, values(random, element_count(dims), fill));
}

// Encoder blocks are random throughout. Decoder blocks write nothing back into the residual stream
// (their output projections are zero), which keeps the scripted sentence below intact; the work per
// token is the same either way.
void write_block(Writer& out, Gaussian& random, const std::string& prefix, bool decoder) {
    const Fill output = decoder ? Fill::Zeros : Fill::Gaussian;
    auto attention = [&](const std::string& name) {
        write_tensor(out, random, prefix + name + ".query.weight", {kState, kState}, true, Fill::Gaussian);
        write_tensor(out, random, prefix + name + ".query.bias", {kState}, false, Fill::Zeros);
        write_tensor(out, random, prefix + name + ".key.weight", {kState, kState}, true, Fill::Gaussian);
        write_tensor(out, random, prefix + name + ".value.weight", {kState, kState}, true, Fill::Gaussian);
        write_tensor(out, random, prefix + name + ".value.bias", {kState}, false, Fill::Zeros);
        write_tensor(out, random, prefix + name + ".out.weight", {kState, kState}, true, output);
        write_tensor(out, random, prefix + name + ".out.bias", {kState}, false, Fill::Zeros);
        write_tensor(out, random, prefix + name + "_ln.weight", {kState}, false, Fill::Ones);
        write_tensor(out, random, prefix + name + "_ln.bias", {kState}, false, Fill::Zeros);
    };
    attention("attn");
    if (decoder) attention("cross_attn");
    write_tensor(out, random, prefix + "mlp.0.weight", {kState, 4 * kState}, true, Fill::Gaussian);
    write_tensor(out, random, prefix + "mlp.0.bias", {4 * kState}, false, Fill::Zeros);
    write_tensor(out, random, prefix + "mlp.2.weight", {4 * kState, kState}, true, output);
    write_tensor(out, random, prefix + "mlp.2.bias", {kState}, false, Fill::Zeros);
    write_tensor(out, random, prefix + "mlp_ln.weight", {kState}, false, Fill::Ones);
    write_tensor(out, random, prefix + "mlp_ln.bias", {kState}, false, Fill::Zeros);
}

// The decoder says the same sentence whatever it hears. The prompt [SOT, no-timestamps] sits at
// positions 0 and 1, so token k of the sentence is predicted at position k + 1. Position k + 1
// carries a strong mark in dimension k; the sentence's k-th token (and, after the last one, the
// end-of-text token) has weight 1 there, so its logit stands about 20 above any other and every
// token is taken with a probability near 1: decoding succeeds at temperature 0, and every run
// spends exactly one encoder pass and sentence-length + 1 decoder steps, like a real dictation.
void write_decoder_embeddings(Writer& out, Gaussian& random, const std::vector<int>& sentence) {
    constexpr float kMark = 10.0f;
    constexpr int kEndOfText = 50256;
    std::vector<float> positions =
        values(random, static_cast<std::size_t>(kState) * kTextCtx, Fill::Gaussian);
    std::vector<float> tokens = values(random, static_cast<std::size_t>(kState) * kVocab, Fill::Gaussian);
    for (std::size_t k = 0; k <= sentence.size(); ++k) {
        positions[(k + 1) * kState + k] = kMark;
        const int token = k < sentence.size() ? sentence[k] : kEndOfText;
        tokens[static_cast<std::size_t>(token) * kState + k] = 1.0f;
    }
    write_tensor(out, "decoder.positional_embedding", {kState, kTextCtx}, false, positions);
    write_tensor(out, "decoder.token_embedding.weight", {kState, kVocab}, true, tokens);
}

bool write_model(Writer& out, const std::filesystem::path& encoder_json, const std::string& sentence_tokens) {
    out.u32(0x67676d6c);
    for (int value :
         {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers, kMels, 1}) {
        out.i32(value);
    }
    out.i32(kMels);
    out.i32(kFftBins);
    for (float weight : mel_filters()) out.f32(weight);
    std::vector<int> sentence;
    if (!write_vocabulary(out, encoder_json, sentence_tokens, sentence)) return false;

    Gaussian random;
    write_tensor(out, random, "encoder.positional_embedding", {kState, kAudioCtx}, false, Fill::Gaussian);
    write_tensor(out, random, "encoder.conv1.weight", {3, kMels, kState}, true, Fill::Gaussian);
    write_tensor(out, random, "encoder.conv1.bias", {1, kState}, false, Fill::Zeros);
    write_tensor(out, random, "encoder.conv2.weight", {3, kState, kState}, true, Fill::Gaussian);
    write_tensor(out, random, "encoder.conv2.bias", {1, kState}, false, Fill::Zeros);
    for (int i = 0; i < kLayers; ++i)
        write_block(out, random, "encoder.blocks." + std::to_string(i) + ".", false);
    write_tensor(out, random, "encoder.ln_post.weight", {kState}, false, Fill::Ones);
    write_tensor(out, random, "encoder.ln_post.bias", {kState}, false, Fill::Zeros);
    write_decoder_embeddings(out, random, sentence);
    for (int i = 0; i < kLayers; ++i)
        write_block(out, random, "decoder.blocks." + std::to_string(i) + ".", true);
    write_tensor(out, random, "decoder.ln.weight", {kState}, false, Fill::Ones);
    write_tensor(out, random, "decoder.ln.bias", {kState}, false, Fill::Zeros);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_test_model <gpt-2 encoder.json> <output file> [sentence tokens]\n");
        return 2;
    }
    const std::string sentence = argc == 4 ? argv[3] : kDefaultSentence;
    const std::filesystem::path output = argv[2];
    std::filesystem::path partial = output;
    partial += ".part";
    try {
        Writer out(partial);
        if (!out) {
            std::fprintf(stderr, "make_test_model: cannot create %s\n", partial.c_str());
            return 1;
        }
        if (!write_model(out, argv[1], sentence)) {
            std::fprintf(stderr,
                         "make_test_model: %s is not the GPT-2 encoder.json, or the sentence is unusable\n",
                         argv[1]);
            return 1;
        }
        const std::uint64_t written = out.written();
        if (!out.close()) {
            std::fprintf(stderr, "make_test_model: writing %s failed\n", partial.c_str());
            return 1;
        }
        if (written != kExpectedBytes) {
            std::fprintf(stderr, "make_test_model: wrote %llu bytes, expected %llu\n",
                         static_cast<unsigned long long>(written),
                         static_cast<unsigned long long>(kExpectedBytes));
            return 1;
        }
        std::filesystem::rename(partial, output);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_test_model: %s\n", e.what());
        return 1;
    }
    return 0;
}
