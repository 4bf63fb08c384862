#include "platform/imaging/ImageDecoder.h"

#include "platform/imaging/ImageHeader.h"
#include "platform/imaging/RgbImageDecoder.h"
#include "support/DocumentFixtures.h"
#include "support/TempDirectory.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kelvor {
namespace {

using Status = DecodedImage::Status;

// The share of dark pixels in a grey bitmap: the text drawn on white.
double darkShare(const GrayBitmap& bitmap) {
    std::size_t dark = 0;
    for (const std::uint8_t value : bitmap.pixels) {
        dark += value < 96 ? 1 : 0;
    }
    return static_cast<double>(dark) / static_cast<double>(bitmap.pixels.size());
}

class ImageDecoderTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name) const { return dir.path() / name; }

    testing::TempDirectory dir;
    const std::vector<std::string> lines = {"Quarterly revenue 2024", "grew in every region"};
};

TEST_F(ImageDecoderTest, EachFormatDecodesToTheSameTextPicture) {
    testing::writeTextPng(file("a.png"), lines, 240, 64);
    testing::writeTextJpeg(file("a.jpg"), lines, 240, 64);
    testing::writeTextJpeg(file("p.jpg"), lines, 240, 64, true);
    testing::writeTextHeic(file("a.heic"), lines, 240, 64);
    const DecodedImage png = decodeImageFile(file("a.png"), 40'000'000);
    ASSERT_EQ(png.status, Status::decoded);
    const double expected = darkShare(*png.bitmap);
    ASSERT_GT(expected, 0.02);
    for (const char* name : {"a.jpg", "p.jpg", "a.heic"}) {
        EXPECT_EQ(readImageSize(file(name)), (ImageSize{240, 64})) << name;
        const DecodedImage decoded = decodeImageFile(file(name), 40'000'000);
        ASSERT_EQ(decoded.status, Status::decoded) << name;
        EXPECT_EQ(decoded.bitmap->width, 240) << name;
        EXPECT_EQ(decoded.bitmap->height, 64) << name;
        EXPECT_EQ(decoded.bitmap->pixels[0], 255) << name << ": the corner is white";
        EXPECT_NEAR(darkShare(*decoded.bitmap), expected, expected * 0.25) << name;
        const DecodedRgbImage rgb = decodeRgbImageFile(file(name), 40'000'000);
        ASSERT_EQ(rgb.status, Status::decoded) << name;
        EXPECT_EQ(rgb.bitmap->pixels.size(), 240u * 64u * 3u) << name;
    }
    EXPECT_EQ(readImageHeader(file("a.heic"))->format, ImageFormat::heif);

    // A photo taken sideways is read turned upright, and its header says so too.
    testing::writeTextHeic(file("turned.heic"), lines, 240, 64, true);
    EXPECT_EQ(readImageSize(file("turned.heic")), (ImageSize{64, 240}));
    const DecodedImage turned = decodeImageFile(file("turned.heic"), 40'000'000);
    ASSERT_EQ(turned.status, Status::decoded);
    EXPECT_EQ(turned.bitmap->width, 64);
    EXPECT_NEAR(darkShare(*turned.bitmap), expected, expected * 0.25);

    // A HEIC too large is refused from its boxes; one cut short cannot be decoded.
    EXPECT_EQ(decodeImageFile(file("a.heic"), 240 * 64 - 1).status, Status::tooLarge);
    const std::string whole = [&] {
        std::ifstream in(file("a.heic"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    testing::writeFile(file("cut.heic"), whole.substr(0, whole.size() / 2));
    EXPECT_NE(decodeImageFile(file("cut.heic"), 40'000'000).status, Status::decoded);
}

TEST_F(ImageDecoderTest, AGifIsDecodedFromItsFirstFrameAloneWhateverTheFramesAfterIt) {
    // The second frame claims 46000 × 46000 pixels (2.1 GB decoded) and its data is cut short:
    // a decoder that reads every frame allocates for it and then fails on it.
    testing::writeTextGifWithHugeSecondFrame(file("anim.gif"), lines, 240, 64, 46000, 46000);
    EXPECT_EQ(readImageSize(file("anim.gif")), (ImageSize{240, 64}));
    const DecodedImage decoded = decodeImageFile(file("anim.gif"), 40'000'000);
    ASSERT_EQ(decoded.status, Status::decoded);
    EXPECT_EQ(decoded.bitmap->width, 240);
    EXPECT_GT(darkShare(*decoded.bitmap), 0.02);
}

TEST_F(ImageDecoderTest, AProgressiveJpegStopsWhenAskedAndRefusesEndlessScans) {
    testing::writeTextJpeg(file("p.jpg"), lines, 240, 64, true);
    int asked = 0;
    ASSERT_EQ(decodeImageFile(file("p.jpg"), 40'000'000, [&] { return ++asked < 0; }).status,
              Status::decoded);
    ASSERT_GT(asked, 10) << "the decode asks as it goes, not only before it starts";

    // Stopped at the fifth question: nothing more is decoded.
    int questions = 0;
    const DecodedImage stopped = decodeImageFile(file("p.jpg"), 40'000'000, [&] { return ++questions >= 5; });
    EXPECT_EQ(stopped.status, Status::interrupted);
    EXPECT_FALSE(stopped.bitmap);
    EXPECT_EQ(questions, 5);

    // Scans repeated past the limit: each costs a pass over the whole image.
    testing::writeTextJpeg(file("many.jpg"), lines, 240, 64, true, 40);
    EXPECT_EQ(decodeImageFile(file("many.jpg"), 40'000'000).status, Status::decoded);
    testing::writeTextJpeg(file("endless.jpg"), lines, 240, 64, true, 600);
    EXPECT_EQ(decodeImageFile(file("endless.jpg"), 40'000'000).status, Status::unreadable);
}

TEST_F(ImageDecoderTest, AHeicGridDecodesTileByTileAndStopsBetweenTiles) {
    // A phone photo's grid of 8 × 6 tiles, each white with its top left quarter black.
    testing::writeHeicGrid(file("grid.heic"), {8, 6, 64});
    EXPECT_EQ(readImageSize(file("grid.heic")), (ImageSize{512, 384}));
    int asked = 0;
    const DecodedImage whole = decodeImageFile(file("grid.heic"), 40'000'000, [&] { return ++asked < 0; });
    ASSERT_EQ(whole.status, Status::decoded);
    EXPECT_EQ(whole.bitmap->width, 512);
    EXPECT_NEAR(darkShare(*whole.bitmap), 0.25, 0.02);
    EXPECT_GT(asked, 48) << "asked before every tile";

    int questions = 0;
    const DecodedImage stopped =
        decodeImageFile(file("grid.heic"), 40'000'000, [&] { return ++questions >= 5; });
    EXPECT_EQ(stopped.status, Status::interrupted);
    EXPECT_FALSE(stopped.bitmap);
    EXPECT_EQ(questions, 5) << "no tile is decoded after the stop";
}

TEST_F(ImageDecoderTest, AHeicBeyondAPhotosLayoutIsRefusedFromItsBoxes) {
    struct Case {
        const char* name;
        testing::HeicGrid grid;
        std::optional<ImageSize> header;
        int asked; // questions of the decode: the first comes before it starts, then one per tile
    };
    std::vector<Case> cases = {
        // 8,837 items: libheif alone takes seconds (quadratically more with more) to read them.
        {"thousands of tiles", {94, 94, 64}, std::nullopt, 0},
        // Few enough items to read quickly, but more tiles than a photo's grid: none is decoded.
        {"hundreds of tiles", {20, 20, 64}, ImageSize{1280, 1280}, 1},
        // The descriptor declares 144 MP behind an extent of 128 × 128: nothing is allocated.
        {"a grid larger than its extent", {2, 2, 64, 12000, 12000}, ImageSize{128, 128}, 1},
        {"an overlay larger than its extent", {2, 2, 64, 12000, 12000, true}, ImageSize{128, 128}, 1},
    };
    // A box or an entry written twice: libheif reads the first, which here declares a canvas of
    // 1024², while the second declares the tiles' own 128². Refused from the boxes, before libheif
    // reads the file, whichever copy a reader would keep.
    using testing::HeicRepeat;
    const auto twice = [](HeicRepeat repeated) {
        return testing::HeicGrid{2, 2, 64, 1024, 1024, false, repeated};
    };
    for (const auto& [name, repeated] : std::vector<std::pair<const char*, HeicRepeat>>{
             {"a second iloc", HeicRepeat::ilocBox},
             {"an iloc placing an item twice", HeicRepeat::ilocEntry},
             {"a second idat", HeicRepeat::idatBox},
             {"a second iinf", HeicRepeat::iinfBox},
             {"an iinf naming an item twice", HeicRepeat::iinfEntry},
             {"a second iref", HeicRepeat::irefBox},
             {"a second iprp", HeicRepeat::iprpBox},
             {"a second pitm", HeicRepeat::pitmBox},
             {"two extents for one item", HeicRepeat::ispe},
         }) {
        cases.push_back({name, twice(repeated), std::nullopt, 0});
    }
    for (const Case& c : cases) {
        testing::writeHeicGrid(file("crafted.heic"), c.grid);
        EXPECT_EQ(readImageSize(file("crafted.heic")), c.header) << c.name;
        int asked = 0;
        const DecodedImage decoded =
            decodeImageFile(file("crafted.heic"), 40'000'000, [&] { return ++asked < 0; });
        EXPECT_EQ(decoded.status, Status::unreadable) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

} // namespace
} // namespace kelvor
