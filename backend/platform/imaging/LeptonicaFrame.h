#pragma once

// Internal to the imaging layer's decoders: Leptonica's types stay out of the
// public headers.

#include "platform/imaging/ImageDecoder.h"

#include <cstdint>
#include <filesystem>
#include <leptonica/allheaders.h>
#include <memory>

namespace kelvor::imaging {

struct PixDeleter {
    void operator()(PIX* pix) const noexcept { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The first frame of an image file, its transparent areas on white. The size
// is read from the header first: above maxPixels nothing is decoded and the
// status is tooLarge. A JPEG's decode asks `interrupted` as it goes, a HEIC
// grid's between its tiles (status interrupted when it stops); one of too many
// scans, tiles or items is refused (unreadable).
// `pix` is set only when the status is decoded; width and height are known
// for decoded and tooLarge. Thread-safe; never throws.
struct LeptonicaFrame {
    DecodedImage::Status status = DecodedImage::Status::unreadable;
    std::int64_t width = 0;
    std::int64_t height = 0;
    PixPtr pix;
};
LeptonicaFrame readLeptonicaFrame(const std::filesystem::path& file, std::int64_t maxPixels,
                                  const ImageDecodeInterrupt& interrupted = {});

} // namespace kelvor::imaging
