#include "platform/imaging/ImageHeader.h"

#include "platform/imaging/ImageDecoder.h"
#include "support/DocumentFixtures.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvor {
namespace {

using Bytes = std::string;

Bytes le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
Bytes be16(unsigned v) {
    return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
Bytes le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
Bytes be32(std::uint32_t v) {
    return be16(v >> 16) + be16(v & 0xFFFF);
}

// Pixel data that no decoder accepts: a size read from it came from the header alone.
const Bytes garbage(64, '\x5A');

Bytes png(unsigned w, unsigned h) {
    return Bytes("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
           Bytes("\x08\x00\x00\x00\x00", 5) + garbage;
}

Bytes jpeg(unsigned w, unsigned h) {
    return Bytes("\xFF\xD8", 2) + Bytes("\xFF\xE0", 2) + be16(16) +
           Bytes("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14) + Bytes("\xFF\xFF\xFF\xC4", 4) + be16(4) +
           Bytes("\0\0", 2) + // fill bytes, then a table
           Bytes("\xFF\xC2", 2) + be16(11) + Bytes("\x08", 1) + be16(h) + be16(w) +
           Bytes("\x01\x01\x11\x00", 4) + garbage;
}

// A 1 × 1 screen with a global colour table and two extensions before a frame of w × h.
Bytes gif(unsigned w, unsigned h) {
    return Bytes("GIF89a") + le16(1) + le16(1) + Bytes("\x80\x00\x00", 3) + Bytes(6, '\0') +
           Bytes("\x21\xF9\x04\x00\x00\x00\x00\x00", 8) +
           Bytes("\x21\xFE\x03"
                 "abc"
                 "\x00",
                 7) +
           "\x2C" + le16(0) + le16(0) + le16(w) + le16(h) + Bytes("\x00\x08", 2) + garbage;
}

Bytes tiffLittle(unsigned w, unsigned h) {
    return Bytes("II*\0", 4) + le32(8) + le16(3) + le16(256) + le16(3) + le32(1) + le16(w) + le16(0) +
           le16(257) + le16(4) + le32(1) + le32(h) + le16(259) + le16(3) + le32(1) + le32(1) + le32(0) +
           garbage;
}

Bytes tiffBig(unsigned w, unsigned h) {
    return Bytes("MM\0*", 4) + be32(8) + be16(2) + be16(257) + be16(3) + be32(1) + be16(h) + be16(0) +
           be16(256) + be16(4) + be32(1) + be32(w) + be32(0) + garbage;
}

Bytes webp(const Bytes& chunk, const Bytes& data) {
    return Bytes("RIFF") + le32(static_cast<std::uint32_t>(4 + 8 + data.size())) + "WEBP" + chunk +
           le32(static_cast<std::uint32_t>(data.size())) + data + garbage;
}

Bytes bmp(std::int32_t w, std::int32_t h) {
    return Bytes("BM") + le32(1000) + le32(0) + le32(54) + le32(40) + le32(static_cast<std::uint32_t>(w)) +
           le32(static_cast<std::uint32_t>(h)) + le16(1) + le16(24) + garbage;
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    std::optional<ImageSize> expected;
};

TEST(ImageHeaderTest, ReadsEachFormatsSizeWithoutItsPixels) {
    const std::uint32_t vp8lSizes = (640 - 1) | ((480 - 1) << 14);
    const std::vector<HeaderCase> cases = {
        {"png", png(640, 480), ImageSize{640, 480}},
        {"jpeg after app, fill and table segments", jpeg(3000, 2000), ImageSize{3000, 2000}},
        {"gif: the first frame, not the screen", gif(20000, 20000), ImageSize{20000, 20000}},
        {"tiff little-endian, short and long", tiffLittle(800, 70000), ImageSize{800, 70000}},
        {"tiff big-endian", tiffBig(1234, 567), ImageSize{1234, 567}},
        {"webp lossy", webp("VP8 ", Bytes("\x10\x02\x00\x9D\x01\x2A", 6) + le16(320) + le16(200)),
         ImageSize{320, 200}},
        {"webp lossless", webp("VP8L", Bytes("\x2F", 1) + le32(vp8lSizes)), ImageSize{640, 480}},
        {"webp extended", webp("VP8X", Bytes(4, '\0') + Bytes("\x3F\x9C\x00", 3) + Bytes("\x1F\x4E\x00", 3)),
         ImageSize{40000, 20000}},
        {"bmp stored top-down", bmp(300, -200), ImageSize{300, 200}},
        {"pnm with a comment", Bytes("P6\n# made by hand\n 640\t480\n255\n") + garbage, ImageSize{640, 480}},
        {"pam", Bytes("P7\nWIDTH 12\nHEIGHT 34\nDEPTH 1\nMAXVAL 255\nENDHDR\n") + garbage, ImageSize{12, 34}},
        {"png cut inside its header", png(640, 480).substr(0, 20), std::nullopt},
        {"png of zero width", png(0, 480), std::nullopt},
        {"gif ending before any frame", Bytes("GIF87a") + le16(5) + le16(5) + Bytes("\0\0\0", 3) + ";",
         std::nullopt},
        {"jpeg with scan data before a frame header", Bytes("\xFF\xD8\xFF\xDA", 4) + be16(2) + garbage,
         std::nullopt},
        {"pnm with a word for a size", Bytes("P5\nwide 10\n255\n"), std::nullopt},
        {"text", Bytes("just some text, not an image"), std::nullopt},
        {"empty", Bytes(), std::nullopt},
    };
    for (const HeaderCase& c : cases) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(readImageSize(bytes), c.expected) << c.name;
    }
}

TEST(ImageHeaderTest, AHugeImageIsRefusedFromItsHeaderAndARealOneDecodesAtItsSize) {
    const testing::TempDirectory dir;
    // 20000 × 20000 declared, pixel data not even valid: refused before any decoding.
    testing::writeFile(dir.path() / "bomb.gif", gif(20000, 20000));
    EXPECT_EQ(readImageSize(dir.path() / "bomb.gif"), (ImageSize{20000, 20000}));
    const DecodedImage bomb = decodeImageFile(dir.path() / "bomb.gif", 40'000'000);
    EXPECT_EQ(bomb.status, DecodedImage::Status::tooLarge);
    EXPECT_EQ(bomb.width, 20000);
    EXPECT_FALSE(bomb.bitmap);

    // The header reader agrees with the decoder on a real image.
    testing::writeTextPng(dir.path() / "note.png", {"Hello"}, 120, 40);
    EXPECT_EQ(readImageSize(dir.path() / "note.png"), (ImageSize{120, 40}));
    const DecodedImage note = decodeImageFile(dir.path() / "note.png", 40'000'000);
    ASSERT_EQ(note.status, DecodedImage::Status::decoded);
    EXPECT_EQ(note.bitmap->width, 120);
    EXPECT_EQ(note.bitmap->height, 40);

    // A FIFO is never opened for reading: nothing blocks waiting for a writer.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(readImageSize(dir.path() / "pipe.png"), std::nullopt);
    EXPECT_EQ(readImageSize(dir.path() / "missing.png"), std::nullopt);
}

} // namespace
} // namespace kelvor
