#pragma once

// Internal to the imaging layer: what a HEIF file's meta box declares, read
// from its boxes alone (no libheif, no codec), so that a file too costly to
// open or to decode is refused before libheif reads it.

#include "platform/imaging/ByteSource.h"

#include <cstdint>
#include <optional>

namespace kelvor::imaging {

// More items than a camera's photo holds: an iPhone photo of 12 MP has about
// 50 to 120 (48 tiles and their grid, a thumbnail, Exif and XMP, a depth map,
// an HDR gain map and portrait mattes, some of them grids of their own), one
// of 48 MP about 300. libheif's reading of the items takes time that grows
// with their square: 10,000 took seconds before any pixel was decoded.
inline constexpr std::uint64_t maximumHeifItems = 512;

// More tiles than a photo's grid has: phones code 512² tiles, 8 × 6 of them
// at 12 MP and 16 × 12 at 48 MP. Each tile costs a decoder of its own
// whatever its size, so a grid of thousands of tiny tiles takes minutes.
inline constexpr std::uint64_t maximumHeifGridTiles = 256;

struct HeifLayout {
    // The longest of the lists of items (iinf, iloc, the ipma boxes together),
    // references (iref) and properties (ipco).
    std::uint64_t items = 0;
    // The most tiles one of the file's grids has (rows × columns).
    std::uint64_t largestGridTiles = 0;
    // The most pixels a grid's or an overlay's item data declares: libheif
    // allocates the whole image at that size before it decodes any part,
    // whatever size its extent property gives.
    std::uint64_t largestCanvasPixels = 0;
};

// The layout of the file's first meta box; nullopt when its boxes are
// malformed or cut short, or when a list is longer than maximumHeifItems (no
// entry past the count is read), so the cost is bounded whatever the file.
// Also nullopt when libheif could read the file otherwise than this walker,
// which then would not have measured what libheif allocates: a second iinf,
// iloc, iref, idat, iprp or pitm box in the meta box, or a second ipco in the
// iprp (libheif reads the first of each); an item named twice by the item
// infos, the locations or the property associations; an item with two
// extents (ispe). Never throws.
std::optional<HeifLayout> readHeifLayout(ByteSource& source);

} // namespace kelvor::imaging
