#include "toolkit/kernels/gemm/BlockedGemm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvor::toolkit {

#if defined(__x86_64__)

#define KELVOR_GEMM __attribute__((target("avx2,fma")))

namespace detail {

namespace {

KELVOR_GEMM inline __m256i columnMask(std::size_t columns) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(columns)),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// One row's 16 sums into C: added to what C holds or in its place, all or the first `columns`.
KELVOR_GEMM inline void storeRow(float* c, __m256 low, __m256 high, std::size_t columns, bool accumulate) {
    if (columns == kGemmColumns) {
        if (accumulate) {
            low = _mm256_add_ps(low, _mm256_loadu_ps(c));
            high = _mm256_add_ps(high, _mm256_loadu_ps(c + 8));
        }
        _mm256_storeu_ps(c, low);
        _mm256_storeu_ps(c + 8, high);
        return;
    }
    const __m256i lowMask = columnMask(std::min<std::size_t>(columns, 8));
    const __m256i highMask = columnMask(columns > 8 ? columns - 8 : 0);
    if (accumulate) {
        low = _mm256_add_ps(low, _mm256_maskload_ps(c, lowMask));
        high = _mm256_add_ps(high, _mm256_maskload_ps(c + 8, highMask));
    }
    _mm256_maskstore_ps(c, lowMask, low);
    _mm256_maskstore_ps(c + 8, highMask, high);
}

// Rows x 16 sums in registers: 2 * Rows accumulators, two of B and one broadcast of A.
template <std::size_t Rows, bool UnitDepth>
KELVOR_GEMM void tile(const float* a, std::size_t lda, std::size_t depthStride, const float* b,
                      std::size_t depth, float* c, std::size_t ldc, std::size_t columns, bool accumulate) {
    // Every loop over the rows is unrolled: an array indexed at run time would live in memory,
    // and GCC 12 would then store each accumulator back after every step.
    __m256 low[Rows];
    __m256 high[Rows];
#pragma GCC unroll 6
    for (std::size_t r = 0; r < Rows; ++r) {
        low[r] = _mm256_setzero_ps();
        high[r] = _mm256_setzero_ps();
    }
    for (std::size_t p = 0; p < depth; ++p) {
        const __m256 b0 = _mm256_loadu_ps(b + p * kGemmColumns);
        const __m256 b1 = _mm256_loadu_ps(b + p * kGemmColumns + 8);
#pragma GCC unroll 6
        for (std::size_t r = 0; r < Rows; ++r) {
            const __m256 value = _mm256_broadcast_ss(a + r * lda + p * (UnitDepth ? 1 : depthStride));
            low[r] = _mm256_fmadd_ps(value, b0, low[r]);
            high[r] = _mm256_fmadd_ps(value, b1, high[r]);
        }
    }
#pragma GCC unroll 6
    for (std::size_t r = 0; r < Rows; ++r) {
        storeRow(c + r * ldc, low[r], high[r], columns, accumulate);
    }
}

template <bool UnitDepth>
KELVOR_GEMM void tileOf(const float* a, std::size_t rows, std::size_t lda, std::size_t depthStride,
                        const float* b, std::size_t depth, float* c, std::size_t ldc, std::size_t columns,
                        bool accumulate) {
    switch (rows) {
    case 6:
        tile<6, UnitDepth>(a, lda, depthStride, b, depth, c, ldc, columns, accumulate);
        break;
    case 5:
        tile<5, UnitDepth>(a, lda, depthStride, b, depth, c, ldc, columns, accumulate);
        break;
    case 4:
        tile<4, UnitDepth>(a, lda, depthStride, b, depth, c, ldc, columns, accumulate);
        break;
    case 3:
        tile<3, UnitDepth>(a, lda, depthStride, b, depth, c, ldc, columns, accumulate);
        break;
    case 2:
        tile<2, UnitDepth>(a, lda, depthStride, b, depth, c, ldc, columns, accumulate);
        break;
    default:
        tile<1, UnitDepth>(a, lda, depthStride, b, depth, c, ldc, columns, accumulate);
        break;
    }
}

} // namespace

void gemmTile(const float* a, std::size_t rows, std::size_t rowStride, std::size_t depthStride,
              const float* b, std::size_t depth, float* c, std::size_t ldc, std::size_t columns,
              bool accumulate) noexcept {
    if (depthStride == 1) {
        tileOf<true>(a, rows, rowStride, 1, b, depth, c, ldc, columns, accumulate);
    } else {
        tileOf<false>(a, rows, rowStride, depthStride, b, depth, c, ldc, columns, accumulate);
    }
}

} // namespace detail

#else

void detail::gemmTile(const float*, std::size_t, std::size_t, std::size_t, const float*, std::size_t, float*,
                      std::size_t, std::size_t, bool) noexcept {}

#endif

namespace {

using detail::kBlockColumns;
using detail::kBlockDepth;
using detail::kChunkRows;
using detail::kGemmColumns;
using detail::kGemmRows;

// W's rows [first, first + count) and columns [depth0, depth0 + depth) as panels of 16 rows, each
// depth x 16 with row j of the panel in lane j; rows past W's end are zeros.
void packBlock(const WeightSlices& w, std::size_t first, std::size_t count, std::size_t depth0,
               std::size_t depth, std::vector<float>& row, float* panels) {
    row.resize(depth);
    const std::size_t panelCount = (count + kGemmColumns - 1) / kGemmColumns;
    for (std::size_t panel = 0; panel < panelCount; ++panel) {
        float* target = panels + panel * depth * kGemmColumns;
        for (std::size_t j = 0; j < kGemmColumns; ++j) {
            const std::size_t at = panel * kGemmColumns + j;
            if (at < count) {
                w(first + at, depth0, depth, row.data());
                for (std::size_t p = 0; p < depth; ++p) {
                    target[p * kGemmColumns + j] = row[p];
                }
            } else {
                for (std::size_t p = 0; p < depth; ++p) {
                    target[p * kGemmColumns + j] = 0.0f;
                }
            }
        }
    }
}

} // namespace

void blockedMatMul(const float* x, std::size_t m, std::size_t ldx, std::size_t n, std::size_t k,
                   const WeightSlices& w, float* y, std::size_t ldy, ThreadPool& pool) {
    if (m == 0 || n == 0) {
        return;
    }
    if (k == 0) {
        for (std::size_t r = 0; r < m; ++r) {
            std::fill(y + r * ldy, y + r * ldy + n, 0.0f);
        }
        return;
    }
    const std::size_t blocks = (n + kBlockColumns - 1) / kBlockColumns;
    const std::size_t chunks = (m + kChunkRows - 1) / kChunkRows;
    // A task is a block of W's rows against a chunk of X's; a thread's neighbouring tasks share
    // their block of W.
    pool.parallelFor(blocks * chunks, [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local std::vector<float> packed;
        thread_local std::vector<float> row;
        packed.resize(kBlockColumns * kBlockDepth);
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t block = task / chunks;
            const std::size_t firstColumn = block * kBlockColumns;
            const std::size_t columns = std::min(kBlockColumns, n - firstColumn);
            const std::size_t firstRow = (task % chunks) * kChunkRows;
            const std::size_t rows = std::min(kChunkRows, m - firstRow);
            for (std::size_t depth0 = 0; depth0 < k; depth0 += kBlockDepth) {
                const std::size_t depth = std::min(kBlockDepth, k - depth0);
                packBlock(w, firstColumn, columns, depth0, depth, row, packed.data());
                // A strip of X's rows stays in the first-level cache while it meets every panel.
                for (std::size_t strip = 0; strip < rows; strip += kGemmRows) {
                    const std::size_t stripRows = std::min(kGemmRows, rows - strip);
                    const float* a = x + (firstRow + strip) * ldx + depth0;
                    float* c = y + (firstRow + strip) * ldy + firstColumn;
                    for (std::size_t panel = 0; panel * kGemmColumns < columns; ++panel) {
                        detail::gemmTile(a, stripRows, ldx, 1, packed.data() + panel * depth * kGemmColumns,
                                         depth, c + panel * kGemmColumns, ldy,
                                         std::min(kGemmColumns, columns - panel * kGemmColumns), depth0 > 0);
                    }
                }
            }
        }
    });
}

} // namespace kelvor::toolkit
