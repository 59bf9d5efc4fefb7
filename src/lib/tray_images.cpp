/*
 * Draws a filled disc into a 32 by 32 RGBA buffer and wraps it in a minimal hand-written PNG: an
 * IHDR chunk, one IDAT chunk holding a zlib stream of uncompressed deflate blocks, and an empty
 * IEND chunk. put_chunk frames each chunk with its big-endian length and a CRC over its type and
 * data. zlib_stored adds the block headers and the Adler-32 trailer. The two finished images are
 * encoded on first use and kept in function-local statics.
 */
#include "lib/tray_images.h"

#include <array>
#include <string_view>

namespace tq {
namespace {

// Table-driven CRC-32 as PNG chunks need it; the inversions before and after the loop let a caller
// pass an earlier result as crc to continue over more data.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    // Filled by the lambda on the first call; the language guarantees this runs only once, even
    // with concurrent first calls.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFFU] ^ (crc >> 8);
    return ~crc;
}

// Most significant byte first, the order PNG lengths, CRCs and the zlib trailer use.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data only, while the CRC covers type plus data, which is why type and data
// are gathered in body first.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_u32(out, crc32(body.data(), body.size()));
}

// zlib stream of stored (uncompressed) deflate blocks, each at most 65535 bytes.
std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::size_t pos = 0;
    // A do-while, so that empty input still gets one final block of length zero.
    do {
        std::size_t len = std::min<std::size_t>(raw.size() - pos, 65535);
        bool last = pos + len == raw.size();
        // The final-block flag is set only on the block that reaches the end; the block type bits
        // stay zero, meaning stored.
        out.push_back(last ? 1 : 0);
        // LEN is written low byte first, followed by its ones' complement NLEN: for len 1000 the
        // bytes are E8 03, then 17 FC.
        out.push_back(static_cast<std::uint8_t>(len & 0xFF));
        out.push_back(static_cast<std::uint8_t>(len >> 8));
        out.push_back(static_cast<std::uint8_t>(~len & 0xFF));
        out.push_back(static_cast<std::uint8_t>((~len >> 8) & 0xFF));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
                   raw.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
    } while (pos < raw.size());
    // Adler-32 over the uncompressed bytes; reducing modulo 65521 on each step keeps both sums
    // well inside 32 bits.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521U;
        b = (b + a) % 65521U;
    }
    put_u32(out, (b << 16) | a);
    return out;
}

}  // namespace

std::vector<std::uint8_t> tray_image_rgba(Rgb colour) {
    std::vector<std::uint8_t> pixels(kTrayImageSize * kTrayImageSize * 4, 0);
    for (int y = 0; y < kTrayImageSize; ++y) {
        for (int x = 0; x < kTrayImageSize; ++x) {
            // (x-16)^2 + (y-16)^2 <= 156.25, kept in integers: 4*(dx^2+dy^2) <= 625.
            int dx = x - 16, dy = y - 16;
            // Pixels outside the disc keep the zero fill, so they are transparent black; (4,16)
            // gives 4*144 = 576 and is drawn, while (3,16) gives 4*169 = 676 and is skipped.
            if (4 * (dx * dx + dy * dy) > 625) continue;
            // Four bytes per pixel, with rows kTrayImageSize pixels wide.
            auto* p = &pixels[static_cast<std::size_t>((y * kTrayImageSize + x) * 4)];
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
            p[3] = 255;
        }
    }
    return pixels;
}

std::vector<std::uint8_t> encode_png_rgba(const std::vector<std::uint8_t>& rgba, int width, int height) {
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit depth, RGBA, deflate, no filter, no interlace
    put_chunk(out, "IHDR", header);

    std::vector<std::uint8_t> raw;
    // rgba must hold at least width*height*4 bytes, because rows are copied from it without a
    // check.
    const auto stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // Each scanline starts with its filter byte, so raw holds height*(width*4+1) bytes: 32*129
        // = 4128 for the tray images, which fits in one stored block.
        raw.push_back(0);  // filter type None
        auto row = rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride);
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    put_chunk(out, "IDAT", zlib_stored(raw));
    put_chunk(out, "IEND", {});
    return out;
}

// The first call encodes the image; every later call returns a reference to the same vector.
const std::vector<std::uint8_t>& idle_tray_png() {
    static const auto png = encode_png_rgba(tray_image_rgba(kIdleTrayColour), kTrayImageSize, kTrayImageSize);
    return png;
}

const std::vector<std::uint8_t>& recording_tray_png() {
    static const auto png =
        encode_png_rgba(tray_image_rgba(kRecordingTrayColour), kTrayImageSize, kTrayImageSize);
    return png;
}

}  // namespace tq
