#pragma once

#include "toolkit/kernels/Kernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvor::toolkit {

class TiledQ4Matrix;

// Activations quantised to int8 for the integer matrix product of prefill: one scale per block of
// at most 64 values (a weight group, or half of a 128-wide one). Values far above the rest of
// their block (the outlier channels real models have) would coarsen the whole block; up to
// kMaxOutliersPerBlock of them are kept exact instead and added in fp32.
struct QuantizedActivations {
    static constexpr std::size_t kMaxOutliersPerBlock = 8;

    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t groupSize = 0;       // of the weights
    std::size_t blockSize = 0;       // values per activation scale
    std::vector<std::int8_t> values; // rows x cols; 0 where an outlier was taken out
    std::vector<float> scales;       // rows x blocks
    // rows x blocks: scale times the sum of the block's int8 values, the sum the integer product
    // sees, so the weights' bias term is consistent with it.
    std::vector<float> sums;
    std::size_t outlierCapacity = 0;           // per row
    std::vector<std::uint32_t> outlierCounts;  // rows
    std::vector<std::uint32_t> outlierColumns; // rows x outlierCapacity
    std::vector<float> outlierValues;          // rows x outlierCapacity

    [[nodiscard]] std::size_t blocks() const noexcept { return blockSize == 0 ? 0 : cols / blockSize; }
};

// Whether int8MatMul multiplies `weights` with `kernels`: AVX2's 16-bit pair sums hold codes of
// at most 7 bits, the VNNI kernels any.
[[nodiscard]] bool int8MatMulSupports(const QuantizedMatrix& weights, Int8Kernels kernels) noexcept;

// Sizes `out` for rows x cols activations meeting weights of `groupSize`; then quantiseActivationRows
// quantises rows [rowBegin, rowEnd) of x (rows x cols), so disjoint ranges may run in parallel.
void prepareActivations(std::size_t rows, std::size_t cols, std::size_t groupSize, QuantizedActivations& out);
void quantizeActivationRows(const float* x, std::size_t rowBegin, std::size_t rowEnd,
                            QuantizedActivations& out);

// Where one block of activations goes: its int8 values, scale and scaled sum; outliers are
// appended at outlierColumns / outlierValues[*outlierCount], which must have room for
// kMaxOutliersPerBlock more.
struct ActivationBlock {
    std::int8_t* values;
    float* scale;
    float* sum;
    std::uint32_t* outlierColumns;
    float* outlierValues;
    std::uint32_t* outlierCount;
};
// Quantises `size` values (at most 64, a multiple of 16) as quantizeActivationRows quantises a
// block; outlier columns are numbered from `first`.
void quantizeActivationBlock(const float* source, std::size_t size, std::size_t first,
                             const ActivationBlock& target) noexcept;

namespace detail {
// A value this many times the block's mean magnitude counts as an outlier: channels 100 times the
// rest always are (up to four in a block), while Gaussian blocks never have one and the
// heavy-tailed inputs of a down projection about one block in ten.
inline constexpr float kOutlierRatio = 12.0f;
// The portable form of quantizeActivationBlock, which also takes the largest outliers where more
// than a block keeps stand out.
void quantizeActivationBlockGeneric(const float* source, std::size_t size, std::size_t first,
                                    const ActivationBlock& target) noexcept;
} // namespace detail

// Quantises what rounding rows [rowBegin, rowEnd) of x to `coarse` left (its outliers leave
// nothing) into `out`, prepared like coarse: the two together carry about 16 bits of each value.
void quantizeResidualRows(const float* x, std::size_t rowBegin, std::size_t rowEnd,
                          const QuantizedActivations& coarse, QuantizedActivations& out);

// Y[:, colBegin:colEnd] = X W^T for weight rows [colBegin, colEnd), with X as int8 activations,
// plus `residual` (quantizeResidualRows) when given: the same weights meet it in a second integer
// pass. colBegin must be a multiple of 32; ldy is Y's row stride. `kernels` must support the
// weights (int8MatMulSupports; none is taken as avx2) and be the processor's.
void int8MatMul(const QuantizedMatrix& weights, const QuantizedActivations& x, std::size_t colBegin,
                std::size_t colEnd, float* y, std::size_t ldy, Int8Kernels kernels,
                const QuantizedActivations* residual = nullptr);
// The same with weights held as decode tiles.
void int8MatMul(const TiledQ4Matrix& weights, const QuantizedActivations& x, std::size_t colBegin,
                std::size_t colEnd, float* y, std::size_t ldy, Int8Kernels kernels,
                const QuantizedActivations* residual = nullptr);

} // namespace kelvor::toolkit
