#include "platform/imaging/RgbImageDecoder.h"

#include "support/DocumentFixtures.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

TEST(RgbImageDecoder, DecodesColourAndPutsTransparencyOnWhite) {
    testing::TempDirectory dir;
    for (const bool transparent : {false, true}) {
        const auto file = dir.path() / (transparent ? "clear.png" : "plain.png");
        testing::writeTextPng(file, {"Revenue 2024"}, 120, 40, transparent);
        const auto decoded = decodeRgbImageFile(file, 40'000'000);
        ASSERT_EQ(decoded.status, DecodedImage::Status::decoded) << transparent;
        ASSERT_TRUE(decoded.bitmap);
        EXPECT_EQ(decoded.bitmap->width, 120);
        EXPECT_EQ(decoded.bitmap->height, 40);
        ASSERT_EQ(decoded.bitmap->pixels.size(), 120u * 40u * 3u);
        // The corner is background: white either way; somewhere the text is dark.
        EXPECT_EQ(decoded.bitmap->pixels[0], 255) << transparent;
        EXPECT_EQ(decoded.bitmap->pixels[1], 255) << transparent;
        EXPECT_EQ(decoded.bitmap->pixels[2], 255) << transparent;
        bool dark = false;
        for (std::size_t i = 0; i + 2 < decoded.bitmap->pixels.size(); i += 3) {
            dark = dark || (decoded.bitmap->pixels[i] < 64 && decoded.bitmap->pixels[i + 1] < 64 &&
                            decoded.bitmap->pixels[i + 2] < 64);
        }
        EXPECT_TRUE(dark) << transparent;
    }
}

TEST(RgbImageDecoder, ChecksTheHeaderBeforeDecoding) {
    testing::TempDirectory dir;
    // The pixel data is broken: only the header can say anything, and it says too large.
    const auto huge = dir.path() / "huge.png";
    testing::writePngHeaderOnly(huge, 8000, 6000);
    const auto decoded = decodeRgbImageFile(huge, 40'000'000);
    EXPECT_EQ(decoded.status, DecodedImage::Status::tooLarge);
    EXPECT_EQ(decoded.width, 8000);
    EXPECT_EQ(decoded.height, 6000);
    EXPECT_FALSE(decoded.bitmap);

    const auto broken = dir.path() / "broken.png";
    testing::writePngHeaderOnly(broken, 60, 40);
    EXPECT_EQ(decodeRgbImageFile(broken, 40'000'000).status, DecodedImage::Status::unreadable);
    const auto text = dir.path() / "notes.txt";
    testing::writeFile(text, "not an image");
    EXPECT_EQ(decodeRgbImageFile(text, 40'000'000).status, DecodedImage::Status::unreadable);
}

} // namespace
} // namespace kelvor
