#pragma once

#include "toolkit/kernels/Kernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvor::toolkit {

class TiledQ4Matrix;

namespace detail {

// The prompt product's weights a block of kPackedRows rows at a time, as its integer kernels read
// them: for each run of four columns, the four codes of every row side by side, so one 32-bit lane
// of a load holds one row's four codes. Portable code: every kernel set packs with it.
inline constexpr std::size_t kPackedRows = 32;

struct PackedBlock {
    std::vector<std::uint8_t> codes; // natural order, kPackedRows x cols
    std::vector<std::uint8_t> quads; // [cols / 4][kPackedRows][4]
    std::vector<float> scales;       // [groups][kPackedRows]
    std::vector<float> biases;       // [groups][kPackedRows]
};

// Rows [first, first + kPackedRows) of `w` into `block`; rows past the matrix's end are zeros (their
// outputs are never stored). The block keeps its memory from call to call.
void packBlock(const QuantizedMatrix& w, std::size_t first, PackedBlock& block);
void packBlock(const TiledQ4Matrix& w, std::size_t first, PackedBlock& block);

} // namespace detail
} // namespace kelvor::toolkit
