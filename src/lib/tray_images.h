#pragma once
// The two tray images, 32 x 32 RGBA discs, as PNG data. Pure functions.

#include <array>
#include <cstdint>
#include <vector>

namespace tq {

struct Rgb {
    std::uint8_t r, g, b;
};

inline constexpr Rgb kIdleTrayColour{139, 92, 246};      // #8B5CF6
inline constexpr Rgb kRecordingTrayColour{239, 68, 68};  // #EF4444
inline constexpr int kTrayImageSize = 32;

// Row-major RGBA pixels: opaque colour inside the disc of radius 12.5 around (16, 16), transparent
// black outside.
[[nodiscard]] std::vector<std::uint8_t> tray_image_rgba(Rgb colour);

// Encodes 8-bit RGBA pixels as a PNG (stored deflate blocks: the images are tiny).
[[nodiscard]] std::vector<std::uint8_t> encode_png_rgba(const std::vector<std::uint8_t>& rgba, int width,
                                                        int height);

// The encoded images, built once.
[[nodiscard]] const std::vector<std::uint8_t>& idle_tray_png();
[[nodiscard]] const std::vector<std::uint8_t>& recording_tray_png();

}  // namespace tq
