#pragma once

#include "toolkit/kernels/int8/Int8MatMul.h"
#include "toolkit/kernels/int8/Int8MatVec.h"
#include "toolkit/kernels/int8/TiledQ4Matrix.h"

#include <cstddef>

// The int8 kernels on 256-bit vectors, one source (Int8Kernels256.h) compiled for two instruction
// sets: AVX2, whose byte products go through vpmaddubsw and vpmaddwd, and AVX-VNNI, whose vpdpbusd
// sums them in one step. Both compute the same integer sums. Called through the public functions
// of Int8MatMul.h, Int8MatVec.h and TiledQ4Matrix.h, which choose by Int8Kernels; each kernel
// needs its instruction set.

namespace kelvor::toolkit::detail {

struct Int8Kernels256 {
    void (*tiledMatVec)(const TiledQ4Matrix& matrix, const TiledQ4Input& x, float* y, std::size_t rowBegin,
                        std::size_t rowEnd);
    void (*int8MatVec)(const QuantizedMatrix& matrix, const Int8VectorInput& x, float* y,
                       std::size_t rowBegin, std::size_t rowEnd);
    void (*int8MatMul)(const QuantizedMatrix& weights, const QuantizedActivations& x, std::size_t colBegin,
                       std::size_t colEnd, float* y, std::size_t ldy, const QuantizedActivations* residual);
    void (*int8MatMulTiled)(const TiledQ4Matrix& weights, const QuantizedActivations& x, std::size_t colBegin,
                            std::size_t colEnd, float* y, std::size_t ldy,
                            const QuantizedActivations* residual);
};

[[nodiscard]] const Int8Kernels256& avx2Kernels() noexcept;
[[nodiscard]] const Int8Kernels256& avxVnniKernels() noexcept;
// The 256-bit set of `kernels` (AVX-VNNI's for avxVnni, else AVX2's).
[[nodiscard]] inline const Int8Kernels256& kernels256(Int8Kernels kernels) noexcept {
    return kernels == Int8Kernels::avxVnni ? avxVnniKernels() : avx2Kernels();
}

// quantizeActivationBlock with AVX2 (both 256-bit sets quantise with it).
void quantizeActivationBlockAvx2(const float* source, std::size_t size, std::size_t first,
                                 const ActivationBlock& target) noexcept;

} // namespace kelvor::toolkit::detail
