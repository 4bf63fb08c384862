#pragma once

#include <cstdint>
#include <vector>

namespace kelvor {

// An 8-bit grey image, rows top to bottom without padding (width bytes each).
struct GrayBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

} // namespace kelvor
