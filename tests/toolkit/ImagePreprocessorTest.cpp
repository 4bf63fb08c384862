#include "toolkit/vision/ImagePreprocessor.h"

#include "toolkit/ToolkitError.h"

#include <functional>
#include <gtest/gtest.h>

namespace kelvor::toolkit {
namespace {

struct SizeCase {
    const char* name;
    std::size_t width, height;
    std::size_t expectedWidth, expectedHeight;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}

class VisionImageSizeTest : public ::testing::TestWithParam<SizeCase> {};

// The released model's settings: factor 32, 65,536 to 16,777,216 pixels.
TEST_P(VisionImageSizeTest, RoundsAndScalesLikeTheReferenceProcessor) {
    const auto& c = GetParam();
    const auto [width, height] = visionImageSize(c.width, c.height, ImagePreprocessing{});
    EXPECT_EQ(width, c.expectedWidth);
    EXPECT_EQ(height, c.expectedHeight);
    EXPECT_EQ(width % 32, 0u);
    EXPECT_EQ(height % 32, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VisionImageSizeTest,
                         ::testing::Values(SizeCase{"KeptAt1280x1024", 1280, 1024, 1280, 1024},
                                           SizeCase{"OneRowMoreRoundsBack", 1280, 1025, 1280, 1024},
                                           SizeCase{"HalfRoundsDownToEven", 48, 2048, 64, 2048}, // 1.5 -> 2
                                           SizeCase{"HalfRoundsUpToEven", 112, 2048, 128, 2048}, // 3.5 -> 4
                                           SizeCase{"HalfAtTwoAndAHalf", 80, 2048, 64, 2048},    // 2.5 -> 2
                                           SizeCase{"BelowMinimumScalesUp", 100, 100, 256, 256},
                                           SizeCase{"AboveMaximumScalesDown", 5000, 4000, 4576, 3648},
                                           SizeCase{"ThinStripKeepsOneBlock", 2000, 10, 3648, 32},
                                           SizeCase{"DownscaledAttachment", 1322, 992, 1312, 992}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VisionImageSize, RefusesEmptyImagesAndAspectsAbove200) {
    const ImagePreprocessing prep;
    EXPECT_NO_THROW((void)visionImageSize(200, 1, prep));
    EXPECT_NO_THROW((void)visionImageSize(1, 200, prep));
    EXPECT_THROW((void)visionImageSize(201, 1, prep), ToolkitError);
    EXPECT_THROW((void)visionImageSize(1, 201, prep), ToolkitError);
    EXPECT_THROW((void)visionImageSize(0, 10, prep), ToolkitError);
}

RgbImage filled(std::size_t width, std::size_t height,
                const std::function<std::uint8_t(std::size_t, std::size_t, std::size_t)>& at) {
    RgbImage image{width, height, std::vector<std::uint8_t>(width * height * 3)};
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                image.pixels[(y * width + x) * 3 + c] = at(x, y, c);
            }
        }
    }
    return image;
}

TEST(ResizeBicubic, KeepsFlatColoursAndStaysWithinRange) {
    const auto flat =
        filled(37, 23, [](std::size_t, std::size_t, std::size_t c) { return std::uint8_t(40 + 90 * c); });
    for (const auto& [w, h] : {std::pair{64, 32}, std::pair{11, 7}, std::pair{37, 96}}) {
        const auto resized = resizeBicubic(flat, w, h);
        ASSERT_EQ(resized.pixels.size(), std::size_t(w) * h * 3);
        for (std::size_t i = 0; i < resized.pixels.size(); ++i) {
            ASSERT_EQ(resized.pixels[i], 40 + 90 * (i % 3)) << w << "x" << h << " at " << i;
        }
    }
}

TEST(ResizeBicubic, MatchesTheWidenedFilterOnASharpEdge) {
    // 16 -> 8 across: the cubic is widened to 8 taps. Output 3 (centre 7) reads inputs 3..10 with
    // weights (-0.0234375, -0.0703125, 0.2265625, 0.8671875, 0.8671875, 0.2265625, -0.0703125,
    // -0.0234375) / 2; the bright side (8..10) sums to 0.06640625, so 200 gives 13.28 -> 13, and
    // output 4 the mirror 186.72 -> 187 (fixed point rounds half up). Outputs 2 and 5 ring: -2.34
    // clamps to 0, 202.34 stays 202.
    const auto edge = filled(16, 1, [](std::size_t x, std::size_t, std::size_t) { return x < 8 ? 0 : 200; });
    const auto half = resizeBicubic(edge, 8, 1);
    const int expected[] = {0, 0, 0, 13, 187, 202, 200, 200};
    for (std::size_t x = 0; x < 8; ++x) {
        EXPECT_EQ(half.pixels[x * 3], expected[x]) << "output " << x;
    }
    // Upscaling overshoots at the edge and is clamped to 8 bits.
    const auto doubled = resizeBicubic(edge, 32, 1);
    EXPECT_EQ(doubled.pixels[0], 0);
    EXPECT_EQ(doubled.pixels[31 * 3], 200);
}

TEST(PatchImage, PatchesRunInMergeBlockOrderAsChannelTimeRowColumn) {
    ImagePreprocessing prep;
    prep.patchSize = 2;
    prep.mergeSize = 2;
    prep.temporalPatchSize = 2;
    // 8 x 4 pixels: a 2 x 4 grid of patches, two merged blocks side by side. Each pixel encodes
    // where it is: red = x, green = y, blue = 255.
    const auto image = filled(8, 4, [](std::size_t x, std::size_t y, std::size_t c) {
        return std::uint8_t(c == 0 ? x : c == 1 ? y : 255);
    });
    const auto patched = patchImage(image, prep);
    ASSERT_EQ(patched.gridRows, 2u);
    ASSERT_EQ(patched.gridColumns, 4u);
    const std::size_t values = prep.patchValues();
    // Merge-block order: block (0,0) holds patches (0,0) (0,1) (1,0) (1,1), then block (0,1).
    const std::pair<std::size_t, std::size_t> order[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1},
                                                         {0, 2}, {0, 3}, {1, 2}, {1, 3}};
    for (std::size_t p = 0; p < 8; ++p) {
        const auto [row, column] = order[p];
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t t = 0; t < 2; ++t) {
                for (std::size_t y = 0; y < 2; ++y) {
                    for (std::size_t x = 0; x < 2; ++x) {
                        const std::size_t px = column * 2 + x;
                        const std::size_t py = row * 2 + y;
                        const double raw = c == 0 ? double(px) : c == 1 ? double(py) : 255.0;
                        const float value = patched.patches[p * values + ((c * 2 + t) * 2 + y) * 2 + x];
                        EXPECT_NEAR(value, (raw / 255.0 - 0.5) / 0.5, 1e-6)
                            << "patch " << p << " channel " << c << " time " << t << " y " << y << " x " << x;
                    }
                }
            }
        }
    }
}

TEST(PreprocessImage, ResizesToTheComputedSize) {
    ImagePreprocessing prep;
    prep.patchSize = 4;
    prep.minPixels = 64;
    prep.maxPixels = 4096;
    const auto image = filled(
        30, 13, [](std::size_t x, std::size_t y, std::size_t c) { return std::uint8_t(x * 7 + y * 3 + c); });
    const auto patched = preprocessImage(image, prep);
    const auto [width, height] = visionImageSize(30, 13, prep);
    EXPECT_EQ(patched.gridColumns * 4, width);
    EXPECT_EQ(patched.gridRows * 4, height);
    EXPECT_EQ(patched.patches.size(), patched.patchCount() * prep.patchValues());
}

} // namespace
} // namespace kelvor::toolkit
