#pragma once

#include "toolkit/ThreadPool.h"
#include "toolkit/kernels/Kernels.h"

#include <cstddef>
#include <functional>

namespace kelvor::toolkit {

// Large fp32 matrix products on the engine's pool with AVX2 and FMA, blocked for the caches: the
// prompt-sized products whose one weight matrix meets thousands of rows (the vision tower's), where
// handing a BLAS library one tile of weights at a time would pack the whole input again for every
// tile.

// Whether the blocked kernels below serve a model run with `isa`: AVX2 and AVX-VNNI; AVX-512
// keeps its BLAS products (these kernels are 256-bit).
[[nodiscard]] inline bool blockedKernelsServe(Isa isa) noexcept {
    return isa == Isa::Avx2 || isa == Isa::AvxVnni;
}

// Writes row `row` of a weight matrix W, columns [first, first + count), to `out` as fp32. Called
// from the pool's threads at once, so it must be safe to call concurrently.
using WeightSlices = std::function<void(std::size_t row, std::size_t first, std::size_t count, float* out)>;

// Y[m x n] (row stride ldy) = X[m x k] (row stride ldx) W^T for W of n x k. Each thread packs the
// block of W it works on once (kBlockColumns rows by kBlockDepth columns, widened to fp32, in the
// layout its micro-kernel reads) and runs it against a chunk of X's rows straight from X. The
// processor must have AVX2 and FMA (isaSupported(Isa::Avx2)). Y must not overlap X.
void blockedMatMul(const float* x, std::size_t m, std::size_t ldx, std::size_t n, std::size_t k,
                   const WeightSlices& w, float* y, std::size_t ldy, ThreadPool& pool);

namespace detail {
// The micro-kernel's tile and the blocks of a thread's task.
inline constexpr std::size_t kGemmRows = 6;       // rows of X per micro-kernel call
inline constexpr std::size_t kGemmColumns = 16;   // columns of Y (rows of W) per packed panel
inline constexpr std::size_t kBlockColumns = 128; // rows of W a task packs
inline constexpr std::size_t kBlockDepth = 256;   // columns of W (the shared dimension) per packing
inline constexpr std::size_t kChunkRows = 480;    // rows of X a task runs against its block

// C[rows x 16] = (accumulate ? C : 0) + A[rows x depth] B for rows <= kGemmRows of A and B packed
// as depth x 16; only C's first `columns` columns are written. A's element (r, p) is at
// a[r * rowStride + p * depthStride].
void gemmTile(const float* a, std::size_t rows, std::size_t rowStride, std::size_t depthStride,
              const float* b, std::size_t depth, float* c, std::size_t ldc, std::size_t columns,
              bool accumulate) noexcept;
} // namespace detail

} // namespace kelvor::toolkit
