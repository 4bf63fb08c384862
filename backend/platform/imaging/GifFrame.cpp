#include "platform/imaging/FormatReaders.h"

#include <array>
#include <memory>
#include <vector>

namespace kelvor::imaging {

namespace {

// Block walks give up after this many steps.
constexpr int maximumSteps = 1 << 16;
constexpr std::uint8_t imageIntroducer = 0x2C;
constexpr std::uint8_t extensionIntroducer = 0x21;
constexpr std::uint8_t trailer = 0x3B;

// The offset after a run of data sub-blocks starting at `offset` (its zero-length terminator included).
std::optional<std::uint64_t> skipSubBlocks(ByteSource& source, std::uint64_t offset) {
    for (int step = 0; step < maximumSteps * 16; ++step) {
        std::array<std::uint8_t, 1> length{};
        if (!source.read(offset, length)) {
            return std::nullopt;
        }
        offset += 1u + length[0];
        if (length[0] == 0) {
            return offset;
        }
    }
    return std::nullopt;
}

std::uint64_t colourTableBytes(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? 3u * (2u << (flags & 0x07)) : 0;
}

// The offset just after the first frame's image data.
std::optional<std::uint64_t> gifFirstFrameEnd(ByteSource& source) {
    const auto descriptor = gifFirstDescriptor(source);
    if (!descriptor) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 10> bytes{}; // introducer and the nine bytes of the descriptor
    if (!source.read(*descriptor, bytes)) {
        return std::nullopt;
    }
    // The local colour table, then the LZW code size byte, then the data.
    return skipSubBlocks(source, *descriptor + bytes.size() + colourTableBytes(bytes[9]) + 1);
}

} // namespace

std::optional<std::uint64_t> gifFirstDescriptor(ByteSource& source) {
    std::array<std::uint8_t, 13> screen{};
    if (!source.read(0, screen)) {
        return std::nullopt;
    }
    std::uint64_t offset = screen.size() + colourTableBytes(screen[10]);
    for (int step = 0; step < maximumSteps; ++step) {
        std::array<std::uint8_t, 1> introducer{};
        if (!source.read(offset, introducer)) {
            return std::nullopt;
        }
        if (introducer[0] == imageIntroducer) {
            return offset;
        }
        if (introducer[0] != extensionIntroducer) { // trailer or garbage before any frame
            return std::nullopt;
        }
        const auto next = skipSubBlocks(source, offset + 2); // after the introducer and the label
        if (!next) {
            return std::nullopt;
        }
        offset = *next;
    }
    return std::nullopt;
}

PixPtr readGifFirstFrame(const std::filesystem::path& file) {
    const std::unique_ptr<ByteSource> source = openFileSource(file);
    if (!source) {
        return nullptr;
    }
    const auto end = gifFirstFrameEnd(*source);
    if (!end) {
        return nullptr;
    }
    std::vector<std::uint8_t> bytes(*end + 1);
    if (!source->read(0, std::span(bytes).first(*end))) {
        return nullptr;
    }
    bytes.back() = trailer;
    return PixPtr(pixReadMemGif(bytes.data(), bytes.size()));
}

} // namespace kelvor::imaging
