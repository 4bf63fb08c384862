#pragma once

// Internal to the imaging layer: the formats read by code of our own rather
// than by Leptonica's pixRead, each because pixRead would read too much or
// could not stop (GIF, JPEG), or does not know the format (HEIF).

#include "platform/imaging/ByteSource.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/ImageHeader.h"
#include "platform/imaging/LeptonicaFrame.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace kelvor::imaging {

// GIF: the offset of the first image descriptor (its 0x2C introducer), after
// the screen descriptor, the global colour table and any extensions; nullopt
// when what comes before it is malformed.
std::optional<std::uint64_t> gifFirstDescriptor(ByteSource& source);
// The first frame alone: the file up to the end of the first frame's image
// data, closed with the trailer, so that the decoder never reaches the later
// frames (whose sizes no header check has seen). nullptr when malformed.
PixPtr readGifFirstFrame(const std::filesystem::path& file);

// What a decode that can stop part-way gives: the pixels, or nullptr when the
// file is unreadable or the decode was interrupted.
struct DecodedPixels {
    PixPtr pix;
    bool interrupted = false;
};

// Asks a decode's interrupt check from inside a library's callback: a check
// that throws stops the decode, as nothing may unwind through the library.
bool askInterrupted(const ImageDecodeInterrupt& interrupted) noexcept;

// JPEG through libjpeg: a progressive image decodes scan by scan, so the
// decode asks `interrupted` as it goes and refuses an image of more than
// maximumJpegScans scans. Grey images give 8 bits a pixel, others 32.
inline constexpr int maximumJpegScans = 500;
DecodedPixels readJpeg(const std::filesystem::path& file, const ImageDecodeInterrupt& interrupted);

// HEIF (HEIC and its relatives) through libheif: the primary image, its
// rotation and mirroring applied. `head` is the file's first bytes.
bool isHeif(std::span<const std::uint8_t> head);
// The primary image's size as decoding gives it, from the file's boxes alone;
// nullopt for a file of more than maximumHeifItems items (HeifLayout.h).
std::optional<ImageSize> heifSize(ByteSource& source);
// 32 bits a pixel, with alpha (4 samples) when the image has it. Refused
// before anything is decoded (unreadable): a file of too many items, a grid of
// more than maximumHeifGridTiles tiles, and an image whose grid, overlay or
// coded extent has more than maxPixels pixels. A grid decodes tile by tile on the
// calling thread and asks `interrupted` before each tile.
DecodedPixels readHeif(const std::filesystem::path& file, std::int64_t maxPixels,
                       const ImageDecodeInterrupt& interrupted);

} // namespace kelvor::imaging
