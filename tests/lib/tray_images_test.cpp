/*
 * Checks the tray icons: for each colour, a 32x32 RGBA disc whose pixels are either fully opaque
 * in exactly that colour or entirely zero, and PNG encodings that start with the PNG signature and
 * differ between the idle and recording colours.
 */
#include "lib/tray_images.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

bool opaque(const std::vector<std::uint8_t>& rgba, int x, int y) {
    // Byte 3 of each four-byte pixel is alpha; rows are kTrayImageSize pixels wide.
    return rgba[static_cast<std::size_t>((y * kTrayImageSize + x) * 4 + 3)] == 255;
}

TEST(TrayImages, DiscOfRadiusTwelveAndAHalf) {
    for (Rgb colour : {kIdleTrayColour, kRecordingTrayColour}) {
        auto rgba = tray_image_rgba(colour);
        ASSERT_EQ(rgba.size(), 32u * 32u * 4u);
        int count = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const auto* p = &rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
                if (p[3] == 255) {
                    ++count;
                    EXPECT_EQ(p[0], colour.r);
                    EXPECT_EQ(p[1], colour.g);
                    EXPECT_EQ(p[2], colour.b);
                } else {
                    EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(count, 489);
        // These probes pin the edge: (16,4) and (28,16) are inside, while (16,3), (3,16) and
        // (29,16) are outside.
        EXPECT_TRUE(opaque(rgba, 16, 4));
        EXPECT_FALSE(opaque(rgba, 16, 3));
        EXPECT_FALSE(opaque(rgba, 3, 16));
        EXPECT_FALSE(opaque(rgba, 29, 16));
        EXPECT_TRUE(opaque(rgba, 28, 16));
    }
}

TEST(TrayImages, PngHasSignatureAndDiffersByColour) {
    const auto& idle = idle_tray_png();
    const auto& recording = recording_tray_png();
    ASSERT_GT(idle.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(idle.begin(), idle.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_NE(idle, recording);
}

}  // namespace
}  // namespace tq
