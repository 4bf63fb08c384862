#pragma once

#include "toolkit/kernels/Kernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvor::toolkit {

// The int8 matrix-vector product that reads a 4-bit matrix in its file's own layout: no copy of the
// weights, for matrices a token reads too rarely to be worth decode tiles (the routed experts of a
// mixture) or models whose tiles would exceed the memory budget. As precise as the tiles' kernel
// (TiledQ4Matrix.h): both sum each activation block's integer products before any scale meets them.

// One input vector prepared for such products with matrices of its width and group size: rounded
// to int8 per block of min(64, group size) values (outliers kept exact, as the prompt path does),
// its even and odd columns apart to meet the low and high nibbles of the stored bytes. Zero-padded
// to whole units of 16 blocks, which the kernel reads at once.
struct Int8VectorInput {
    std::size_t cols = 0;
    std::size_t groupSize = 0;
    std::vector<std::int8_t> even;             // per 128 columns: the 64 even ones (x[2i] at i)
    std::vector<std::int8_t> odd;              // x[2i + 1] at i
    std::vector<float> blockScales;            // per block: its int8 values' scale
    std::vector<float> groupSums;              // per weight group: the scaled int8 sum and the outliers
    std::vector<std::uint32_t> outlierColumns; // values too large for their block, kept exact
    std::vector<float> outlierValues;
};

// Whether `matrix` can be multiplied here: 4-bit codes, groups of 32, 64 or 128, float scales,
// and a processor with int8 kernels (AVX2 at least).
[[nodiscard]] bool int8MatVecSupports(const QuantizedMatrix& matrix) noexcept;

// Quantises x (of `cols` values, a multiple of groupSize) for products with matrices of `groupSize`.
void prepareInt8Vector(const float* x, std::size_t cols, std::size_t groupSize, Int8VectorInput& out);

// y[r - rowBegin] = sum_k W[r, k] x[k] for rows [rowBegin, rowEnd) of a supported matrix, with the
// given kernels (none is taken as avx2; the processor must have them). Within about 0.6 % of the
// fp32 product's RMS.
void int8MatVec(const QuantizedMatrix& matrix, const Int8VectorInput& x, float* y, std::size_t rowBegin,
                std::size_t rowEnd, Int8Kernels kernels);

} // namespace kelvor::toolkit
