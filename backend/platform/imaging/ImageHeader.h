#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace kelvor {

// The pixel size an image file declares in its header.
struct ImageSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    std::int64_t pixels() const { return width * height; }
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

enum class ImageFormat { png, jpeg, gif, tiff, webp, bmp, pnm, heif };

// What an image file declares before its pixels: its format and size.
struct ImageHeader {
    ImageFormat format = ImageFormat::png;
    ImageSize size;
};

// Reads the format and the width and height of a PNG, JPEG, GIF (its first
// frame, the one that is decoded), TIFF (its first page), WebP, BMP, PNM or
// HEIF image (HEIC and its relatives: the primary image as decoded, rotation
// applied) from its header and block structure alone: no pixel data is
// decoded, so the cost is a few reads whatever the image's size. nullopt for
// any other file, a header that is cut short or malformed, a size of zero, or
// a HEIF file of more items than a photo holds (maximumHeifItems).
// Only regular files are read (opened without blocking). Never throws;
// thread-safe.
std::optional<ImageHeader> readImageHeader(const std::filesystem::path& file);
std::optional<ImageHeader> readImageHeader(std::span<const std::uint8_t> bytes);

// The size part of readImageHeader.
std::optional<ImageSize> readImageSize(const std::filesystem::path& file);
std::optional<ImageSize> readImageSize(std::span<const std::uint8_t> bytes);

} // namespace kelvor
