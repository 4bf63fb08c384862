#include "toolkit/kernels/int8/Int8MatMul.h"

#include "toolkit/Quantization.h"
#include "toolkit/kernels/int8/Int8Avx2Kernels.h"
#include "toolkit/kernels/int8/Int8Packing.h"
#include "toolkit/kernels/int8/TiledQ4Matrix.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
// GCC 12 reports its own AVX-512 header's _mm512_undefined_* as maybe-uninitialised at -O3.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include "toolkit/kernels/Avx512Loads.h"

#include <immintrin.h>
#endif

namespace kelvor::toolkit {

namespace {

// Output columns (weight rows) per packed block and activation rows per micro-kernel call.
constexpr std::size_t kBlock = detail::kPackedRows;
constexpr std::size_t kRowsPerCall = 6;

} // namespace

bool int8MatMulSupports(const QuantizedMatrix& weights, Int8Kernels kernels) noexcept {
    switch (kernels) {
    case Int8Kernels::none:
        return false;
    case Int8Kernels::avx2:
        // vpmaddubsw adds two products in 16 bits: 7-bit codes times int8 stay below its limit.
        return weights.bits <= 7;
    case Int8Kernels::avxVnni:
    case Int8Kernels::avx512Vnni:
        return true;
    }
    return false;
}

void prepareActivations(std::size_t rows, std::size_t cols, std::size_t groupSize,
                        QuantizedActivations& out) {
    out.rows = rows;
    out.cols = cols;
    out.groupSize = groupSize;
    out.blockSize = std::min<std::size_t>(64, groupSize);
    out.values.resize(rows * cols);
    out.scales.resize(rows * out.blocks());
    out.sums.resize(rows * out.blocks());
    out.outlierCapacity = out.blocks() * QuantizedActivations::kMaxOutliersPerBlock;
    out.outlierCounts.assign(rows, 0);
    out.outlierColumns.resize(rows * out.outlierCapacity);
    out.outlierValues.resize(rows * out.outlierCapacity);
}

using detail::kOutlierRatio;

void detail::quantizeActivationBlockGeneric(const float* source, std::size_t size, std::size_t first,
                                            const ActivationBlock& target) noexcept {
    float magnitude = 0.0f;
    for (std::size_t i = 0; i < size; ++i) {
        magnitude += std::fabs(source[i]);
    }
    const float threshold = kOutlierRatio * magnitude / static_cast<float>(size);
    std::array<std::uint8_t, 64> taken{};
    std::array<std::uint32_t, 64> flagged{};
    std::size_t flaggedCount = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (std::fabs(source[i]) > threshold && threshold > 0.0f) {
            flagged[flaggedCount++] = static_cast<std::uint32_t>(i);
        }
    }
    const std::size_t keep = std::min(flaggedCount, QuantizedActivations::kMaxOutliersPerBlock);
    std::partial_sort(
        flagged.begin(), flagged.begin() + static_cast<std::ptrdiff_t>(keep),
        flagged.begin() + static_cast<std::ptrdiff_t>(flaggedCount),
        [&](std::uint32_t a, std::uint32_t b) { return std::fabs(source[a]) > std::fabs(source[b]); });
    for (std::size_t k = 0; k < keep; ++k) {
        taken[flagged[k]] = 1;
        target.outlierColumns[*target.outlierCount] = static_cast<std::uint32_t>(first + flagged[k]);
        target.outlierValues[*target.outlierCount] = source[flagged[k]];
        ++*target.outlierCount;
    }
    float peak = 0.0f;
    for (std::size_t i = 0; i < size; ++i) {
        if (taken[i] == 0) {
            peak = std::max(peak, std::fabs(source[i]));
        }
    }
    const float inverse = peak > 0.0f ? 127.0f / peak : 0.0f;
    std::int32_t total = 0;
    for (std::size_t i = 0; i < size; ++i) {
        target.values[i] =
            taken[i] != 0 ? std::int8_t{0} : static_cast<std::int8_t>(std::nearbyint(source[i] * inverse));
        total += target.values[i];
    }
    const float scale = peak / 127.0f;
    *target.scale = scale;
    *target.sum = scale * static_cast<float>(total);
}

namespace {

// Where block b of row r of `out` goes.
ActivationBlock blockOf(QuantizedActivations& out, std::size_t r, std::size_t b) noexcept {
    return {out.values.data() + r * out.cols + b * out.blockSize,
            &out.scales[r * out.blocks() + b],
            &out.sums[r * out.blocks() + b],
            out.outlierColumns.data() + r * out.outlierCapacity,
            out.outlierValues.data() + r * out.outlierCapacity,
            &out.outlierCounts[r]};
}

} // namespace

#if defined(__x86_64__)

#define KELVOR_VNNI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma,f16c")))

namespace {

using detail::PackedBlock;

// The intrinsic makes GCC 12 copy every accumulator around each instruction; the bare instruction
// keeps them in place.
KELVOR_VNNI inline __m512i dotBytes(__m512i sum, __m512i unsignedBytes, __m512i signedBytes) {
    asm("vpdpbusd %2, %1, %0" : "+v"(sum) : "v"(unsignedBytes), "v"(signedBytes));
    return sum;
}

// Rows activation rows against one packed block of 32 weight rows. Block is the activation block
// size; a 128-wide weight group spans two blocks (groupShift 1).
template <std::size_t Rows, std::size_t Block, bool Accumulate>
KELVOR_VNNI void microKernel(const PackedBlock& block, const QuantizedActivations& x, std::size_t row,
                             std::size_t validCols, float* y, std::size_t ldy, unsigned groupShift) {
    const std::size_t blocks = x.cols / Block;
    constexpr std::size_t quadsPerBlock = Block / 4;
    __m512 result[Rows][2];
    for (std::size_t m = 0; m < Rows; ++m) {
        result[m][0] = _mm512_setzero_ps();
        result[m][1] = _mm512_setzero_ps();
    }
    const std::uint8_t* quads = block.quads.data();
    for (std::size_t b = 0; b < blocks; ++b) {
        __m512i sums[Rows][2];
        for (std::size_t m = 0; m < Rows; ++m) {
            sums[m][0] = _mm512_setzero_si512();
            sums[m][1] = _mm512_setzero_si512();
        }
        for (std::size_t q = b * quadsPerBlock; q < (b + 1) * quadsPerBlock; ++q) {
            const __m512i w0 = _mm512_loadu_si512(quads + q * kBlock * 4);
            const __m512i w1 = _mm512_loadu_si512(quads + q * kBlock * 4 + 64);
            for (std::size_t m = 0; m < Rows; ++m) {
                std::int32_t packed;
                std::memcpy(&packed, x.values.data() + (row + m) * x.cols + q * 4, 4);
                const __m512i xb = _mm512_set1_epi32(packed);
                sums[m][0] = dotBytes(sums[m][0], w0, xb);
                sums[m][1] = dotBytes(sums[m][1], w1, xb);
            }
        }
        const std::size_t g = b >> groupShift;
        const __m512 s0 = _mm512_loadu_ps(block.scales.data() + g * kBlock);
        const __m512 s1 = _mm512_loadu_ps(block.scales.data() + g * kBlock + 16);
        const __m512 b0 = _mm512_loadu_ps(block.biases.data() + g * kBlock);
        const __m512 b1 = _mm512_loadu_ps(block.biases.data() + g * kBlock + 16);
        for (std::size_t m = 0; m < Rows; ++m) {
            const __m512 xs = _mm512_set1_ps(x.scales[(row + m) * blocks + b]);
            const __m512 total = _mm512_set1_ps(x.sums[(row + m) * blocks + b]);
            result[m][0] =
                _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums[m][0]), _mm512_mul_ps(s0, xs), result[m][0]);
            result[m][1] =
                _mm512_fmadd_ps(_mm512_cvtepi32_ps(sums[m][1]), _mm512_mul_ps(s1, xs), result[m][1]);
            result[m][0] = _mm512_fmadd_ps(b0, total, result[m][0]);
            result[m][1] = _mm512_fmadd_ps(b1, total, result[m][1]);
        }
    }
    const __mmask16 mask0 = validCols >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << validCols) - 1);
    const __mmask16 mask1 = validCols >= 32   ? __mmask16(0xFFFF)
                            : validCols <= 16 ? __mmask16(0)
                                              : __mmask16((1u << (validCols - 16)) - 1);
    for (std::size_t m = 0; m < Rows; ++m) {
        float* out = y + (row + m) * ldy;
        if constexpr (Accumulate) {
            result[m][0] = _mm512_add_ps(result[m][0], _mm512_maskz_loadu_ps(mask0, out));
            result[m][1] = _mm512_add_ps(result[m][1], _mm512_maskz_loadu_ps(mask1, out + 16));
        }
        _mm512_mask_storeu_ps(out, mask0, result[m][0]);
        _mm512_mask_storeu_ps(out + 16, mask1, result[m][1]);
    }
}

// Adds the exact outliers of every activation row: their columns of the block's dequantised
// weights, read from the interleaved codes (column c of all 32 rows is byte c % 4 of 32 words).
KELVOR_VNNI void addOutliers(const PackedBlock& block, const QuantizedActivations& x, std::size_t validCols,
                             float* y, std::size_t ldy) {
    const __mmask16 mask0 = validCols >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << validCols) - 1);
    const __mmask16 mask1 = validCols >= 32   ? __mmask16(0xFFFF)
                            : validCols <= 16 ? __mmask16(0)
                                              : __mmask16((1u << (validCols - 16)) - 1);
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    for (std::size_t r = 0; r < x.rows; ++r) {
        const std::uint32_t count = x.outlierCounts[r];
        if (count == 0) {
            continue;
        }
        __m512 sum0 = _mm512_setzero_ps();
        __m512 sum1 = _mm512_setzero_ps();
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t column = x.outlierColumns[r * x.outlierCapacity + k];
            const __m512 value = _mm512_set1_ps(x.outlierValues[r * x.outlierCapacity + k]);
            const std::size_t g = column / x.groupSize;
            const std::uint8_t* quads = block.quads.data() + (column / 4) * kBlock * 4;
            const __m512i shift = _mm512_set1_epi32(static_cast<int>(8 * (column % 4)));
            const __m512i codes0 =
                _mm512_and_si512(_mm512_srlv_epi32(_mm512_loadu_si512(quads), shift), byteMask);
            const __m512i codes1 =
                _mm512_and_si512(_mm512_srlv_epi32(_mm512_loadu_si512(quads + 64), shift), byteMask);
            const __m512 weight0 =
                _mm512_fmadd_ps(_mm512_cvtepi32_ps(codes0), _mm512_loadu_ps(block.scales.data() + g * kBlock),
                                _mm512_loadu_ps(block.biases.data() + g * kBlock));
            const __m512 weight1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(codes1),
                                                   _mm512_loadu_ps(block.scales.data() + g * kBlock + 16),
                                                   _mm512_loadu_ps(block.biases.data() + g * kBlock + 16));
            sum0 = _mm512_fmadd_ps(value, weight0, sum0);
            sum1 = _mm512_fmadd_ps(value, weight1, sum1);
        }
        float* out = y + r * ldy;
        _mm512_mask_storeu_ps(out, mask0, _mm512_add_ps(_mm512_maskz_loadu_ps(mask0, out), sum0));
        _mm512_mask_storeu_ps(out + 16, mask1, _mm512_add_ps(_mm512_maskz_loadu_ps(mask1, out + 16), sum1));
    }
}

// All activation rows of x against one packed block; Accumulate adds to what y holds.
template <std::size_t Block, bool Accumulate>
KELVOR_VNNI void blockRows(const PackedBlock& block, const QuantizedActivations& x, std::size_t valid,
                           float* out, std::size_t ldy) {
    const unsigned groupShift = x.groupSize > Block ? 1u : 0u;
    std::size_t row = 0;
    for (; row + kRowsPerCall <= x.rows; row += kRowsPerCall) {
        microKernel<kRowsPerCall, Block, Accumulate>(block, x, row, valid, out, ldy, groupShift);
    }
    switch (x.rows - row) {
    case 5:
        microKernel<5, Block, Accumulate>(block, x, row, valid, out, ldy, groupShift);
        break;
    case 4:
        microKernel<4, Block, Accumulate>(block, x, row, valid, out, ldy, groupShift);
        break;
    case 3:
        microKernel<3, Block, Accumulate>(block, x, row, valid, out, ldy, groupShift);
        break;
    case 2:
        microKernel<2, Block, Accumulate>(block, x, row, valid, out, ldy, groupShift);
        break;
    case 1:
        microKernel<1, Block, Accumulate>(block, x, row, valid, out, ldy, groupShift);
        break;
    default:
        break;
    }
    addOutliers(block, x, valid, out, ldy);
}

template <std::size_t Block, typename Matrix>
KELVOR_VNNI void int8MatMulBlocks(const Matrix& w, const QuantizedActivations& x,
                                  const QuantizedActivations* residual, std::size_t colBegin,
                                  std::size_t colEnd, float* y, std::size_t ldy) {
    // Kept per thread: a fresh block per call would fault its pages in again every time.
    thread_local PackedBlock block;
    for (std::size_t first = colBegin; first < colEnd; first += kBlock) {
        detail::packBlock(w, first, block);
        const std::size_t valid = std::min(kBlock, colEnd - first);
        blockRows<Block, false>(block, x, valid, y + first, ldy);
        if (residual != nullptr) {
            // The second pass reads the block while it is still in cache.
            blockRows<Block, true>(block, *residual, valid, y + first, ldy);
        }
    }
}

template <typename Matrix>
KELVOR_VNNI void int8MatMulAvx512(const Matrix& w, const QuantizedActivations& x, std::size_t colBegin,
                                  std::size_t colEnd, float* y, std::size_t ldy,
                                  const QuantizedActivations* residual) {
    if (x.blockSize == 32) {
        int8MatMulBlocks<32>(w, x, residual, colBegin, colEnd, y, ldy);
    } else {
        int8MatMulBlocks<64>(w, x, residual, colBegin, colEnd, y, ldy);
    }
}

KELVOR_VNNI void quantizeBlockAvx512(const float* source, std::size_t size, std::size_t first,
                                     const ActivationBlock& target) noexcept {
    __m512 peak = _mm512_setzero_ps();
    __m512 magnitude = _mm512_setzero_ps();
    for (std::size_t i = 0; i < size; i += 16) {
        const __m512 v = _mm512_abs_ps(_mm512_loadu_ps(source + i));
        peak = _mm512_max_ps(peak, v);
        magnitude = _mm512_add_ps(magnitude, v);
    }
    float top = _mm512_reduce_max_ps(peak);
    // Lanes taken out as outliers, per 16 values (none in most blocks).
    std::array<__mmask16, 64 / 16> kept;
    kept.fill(0xFFFF);
    const float threshold = kOutlierRatio * _mm512_reduce_add_ps(magnitude) / static_cast<float>(size);
    if (top > threshold) {
        std::size_t flagged = 0;
        for (std::size_t i = 0; i < size; i += 16) {
            const __m512 v = _mm512_abs_ps(_mm512_loadu_ps(source + i));
            kept[i / 16] = ~_mm512_cmp_ps_mask(v, _mm512_set1_ps(threshold), _CMP_GT_OQ);
            flagged += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(~kept[i / 16] & 0xFFFF)));
        }
        if (flagged > QuantizedActivations::kMaxOutliersPerBlock) {
            // More than a block keeps (not reachable at today's ratio): the careful path chooses
            // the largest, so the outlier lists never overflow.
            detail::quantizeActivationBlockGeneric(source, size, first, target);
            return;
        }
        __m512 rest = _mm512_setzero_ps();
        for (std::size_t i = 0; i < size; i += 16) {
            for (unsigned taken = ~kept[i / 16] & 0xFFFFu; taken != 0; taken &= taken - 1) {
                const std::size_t column = i + static_cast<std::size_t>(std::countr_zero(taken));
                target.outlierColumns[*target.outlierCount] = static_cast<std::uint32_t>(first + column);
                target.outlierValues[*target.outlierCount] = source[column];
                ++*target.outlierCount;
            }
            rest = _mm512_mask_max_ps(rest, kept[i / 16], rest, _mm512_abs_ps(_mm512_loadu_ps(source + i)));
        }
        top = _mm512_reduce_max_ps(rest);
    }
    const __m512 inverse = _mm512_set1_ps(top > 0.0f ? 127.0f / top : 0.0f);
    __m512i total = _mm512_setzero_si512();
    for (std::size_t i = 0; i < size; i += 16) {
        const __m512i q =
            _mm512_maskz_cvtps_epi32(kept[i / 16], _mm512_mul_ps(_mm512_loadu_ps(source + i), inverse));
        total = _mm512_add_epi32(total, q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target.values + i), _mm512_cvtsepi32_epi8(q));
    }
    const float scale = top / 127.0f;
    *target.scale = scale;
    *target.sum = scale * static_cast<float>(_mm512_reduce_add_epi32(total));
}

} // namespace

void quantizeActivationBlock(const float* source, std::size_t size, std::size_t first,
                             const ActivationBlock& target) noexcept {
    static const Int8Kernels best = int8KernelsFor(bestIsa());
    if (best == Int8Kernels::avx512Vnni) {
        quantizeBlockAvx512(source, size, first, target);
    } else if (best != Int8Kernels::none) {
        detail::quantizeActivationBlockAvx2(source, size, first, target);
    } else {
        detail::quantizeActivationBlockGeneric(source, size, first, target);
    }
}

namespace {

template <typename Matrix>
void int8MatMulWith(const Matrix& weights, const QuantizedActivations& x, std::size_t colBegin,
                    std::size_t colEnd, float* y, std::size_t ldy, Int8Kernels kernels,
                    const QuantizedActivations* residual) {
    if (kernels == Int8Kernels::avx512Vnni) {
        int8MatMulAvx512(weights, x, colBegin, colEnd, y, ldy, residual);
    } else if constexpr (std::is_same_v<Matrix, TiledQ4Matrix>) {
        detail::kernels256(kernels).int8MatMulTiled(weights, x, colBegin, colEnd, y, ldy, residual);
    } else {
        detail::kernels256(kernels).int8MatMul(weights, x, colBegin, colEnd, y, ldy, residual);
    }
}

} // namespace

void int8MatMul(const QuantizedMatrix& weights, const QuantizedActivations& x, std::size_t colBegin,
                std::size_t colEnd, float* y, std::size_t ldy, Int8Kernels kernels,
                const QuantizedActivations* residual) {
    int8MatMulWith(weights, x, colBegin, colEnd, y, ldy, kernels, residual);
}

void int8MatMul(const TiledQ4Matrix& weights, const QuantizedActivations& x, std::size_t colBegin,
                std::size_t colEnd, float* y, std::size_t ldy, Int8Kernels kernels,
                const QuantizedActivations* residual) {
    int8MatMulWith(weights, x, colBegin, colEnd, y, ldy, kernels, residual);
}

#else

void quantizeActivationBlock(const float* source, std::size_t size, std::size_t first,
                             const ActivationBlock& target) noexcept {
    detail::quantizeActivationBlockGeneric(source, size, first, target);
}

void int8MatMul(const QuantizedMatrix&, const QuantizedActivations&, std::size_t, std::size_t, float*,
                std::size_t, Int8Kernels, const QuantizedActivations*) {}

void int8MatMul(const TiledQ4Matrix&, const QuantizedActivations&, std::size_t, std::size_t, float*,
                std::size_t, Int8Kernels, const QuantizedActivations*) {}

#endif

void quantizeActivationRows(const float* x, std::size_t rowBegin, std::size_t rowEnd,
                            QuantizedActivations& out) {
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        out.outlierCounts[r] = 0;
        for (std::size_t b = 0; b < out.blocks(); ++b) {
            quantizeActivationBlock(x + r * out.cols + b * out.blockSize, out.blockSize, b * out.blockSize,
                                    blockOf(out, r, b));
        }
    }
}

void quantizeResidualRows(const float* x, std::size_t rowBegin, std::size_t rowEnd,
                          const QuantizedActivations& coarse, QuantizedActivations& out) {
    thread_local std::vector<float> left;
    left.resize(coarse.cols);
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        const float* row = x + r * coarse.cols;
        const std::int8_t* values = coarse.values.data() + r * coarse.cols;
        for (std::size_t b = 0; b < coarse.blocks(); ++b) {
            const float scale = coarse.scales[r * coarse.blocks() + b];
            for (std::size_t i = b * coarse.blockSize; i < (b + 1) * coarse.blockSize; ++i) {
                left[i] = row[i] - scale * static_cast<float>(values[i]);
            }
        }
        // An outlier's value went into the first pass whole.
        for (std::uint32_t k = 0; k < coarse.outlierCounts[r]; ++k) {
            left[coarse.outlierColumns[r * coarse.outlierCapacity + k]] = 0.0f;
        }
        out.outlierCounts[r] = 0;
        for (std::size_t b = 0; b < out.blocks(); ++b) {
            quantizeActivationBlock(left.data() + b * out.blockSize, out.blockSize, b * out.blockSize,
                                    blockOf(out, r, b));
        }
    }
}

} // namespace kelvor::toolkit
