#pragma once

// Small AVX-512 helpers shared by the kernels; include only from files built for x86-64, after
// <immintrin.h>. Each carries its own target, so callers with wider targets may inline it.

#include "toolkit/DType.h"
#include "toolkit/kernels/Kernels.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace kelvor::toolkit::detail {

// Converts `count` (at most 16) MLX scales or biases of `type` starting at `index` to floats;
// lanes past `count` are 0.
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline __m512
loadGroupValues(const std::byte* data, DType type, std::size_t index, std::size_t count) {
    const __mmask16 mask = count >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << count) - 1);
    if (type == DType::F32) {
        return _mm512_maskz_loadu_ps(mask, reinterpret_cast<const float*>(data) + index);
    }
    const __m256i halves =
        _mm256_maskz_loadu_epi16(mask, reinterpret_cast<const std::uint16_t*>(data) + index);
    if (type == DType::BF16) {
        return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(halves), 16));
    }
    return _mm512_cvtph_ps(halves);
}

// The same for a type known when compiling: the values of `mask`'s lanes, others 0.
template <DType Type>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline __m512
loadGroupValues(const std::byte* data, __mmask16 mask) {
    if constexpr (Type == DType::F32) {
        return _mm512_maskz_loadu_ps(mask, data);
    } else if constexpr (Type == DType::BF16) {
        return _mm512_castsi512_ps(
            _mm512_slli_epi32(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(mask, data)), 16));
    } else {
        return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, data));
    }
}

} // namespace kelvor::toolkit::detail
