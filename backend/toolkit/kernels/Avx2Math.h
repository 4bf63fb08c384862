#pragma once

// Small AVX2 math shared by the kernels; include only from files built for x86-64, after
// <immintrin.h>. Each carries its own target, so callers with wider targets may inline it.

#include <immintrin.h>

namespace kelvor::toolkit::detail {

// exp(a) per lane for a in [-87, 0] (larger arguments lose accuracy, smaller ones are taken as
// -87): 2^k * exp(r) with k = round(a / ln 2) and |r| <= ln 2 / 2, exp(r) by its Taylor polynomial
// to degree 6 (error below 2e-7 relative), 2^k put straight into the exponent bits.
__attribute__((target("avx2,fma"))) inline __m256 expNonPositive(__m256 a) {
    a = _mm256_max_ps(a, _mm256_set1_ps(-87.0f));
    const __m256 k = _mm256_round_ps(_mm256_mul_ps(a, _mm256_set1_ps(1.44269504f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), a);
    r = _mm256_fnmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.0f / 720.0f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    const __m256i exponent =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(exponent));
}

} // namespace kelvor::toolkit::detail
