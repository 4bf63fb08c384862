#include "toolkit/kernels/DeltaRule.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvor::toolkit {

namespace {

void stepGeneric(float* state, const float* query, const float* key, const float* value, float decay,
                 float beta, float* out, std::size_t keyDim, std::size_t valueDim) noexcept {
    for (std::size_t i = 0; i < valueDim; ++i) {
        float* row = state + i * keyDim;
        float recalled = 0.0f;
        for (std::size_t j = 0; j < keyDim; ++j) {
            row[j] *= decay;
            recalled += row[j] * key[j];
        }
        const float delta = (value[i] - recalled) * beta;
        float read = 0.0f;
        for (std::size_t j = 0; j < keyDim; ++j) {
            row[j] += key[j] * delta;
            read += row[j] * query[j];
        }
        out[i] = read;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) float sumLanes(__m256 v) noexcept {
    const __m128 folded = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(folded, _mm_movehl_ps(folded, folded));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

// keyDim a multiple of 8.
__attribute__((target("avx2,fma"))) void stepAvx2(float* state, const float* query, const float* key,
                                                  const float* value, float decay, float beta, float* out,
                                                  std::size_t keyDim, std::size_t valueDim) noexcept {
    const __m256 scale = _mm256_set1_ps(decay);
    for (std::size_t i = 0; i < valueDim; ++i) {
        float* row = state + i * keyDim;
        __m256 recalled = _mm256_setzero_ps();
        for (std::size_t j = 0; j < keyDim; j += 8) {
            const __m256 s = _mm256_mul_ps(_mm256_loadu_ps(row + j), scale);
            _mm256_storeu_ps(row + j, s);
            recalled = _mm256_fmadd_ps(s, _mm256_loadu_ps(key + j), recalled);
        }
        const __m256 delta = _mm256_set1_ps((value[i] - sumLanes(recalled)) * beta);
        __m256 read = _mm256_setzero_ps();
        for (std::size_t j = 0; j < keyDim; j += 8) {
            const __m256 s = _mm256_fmadd_ps(_mm256_loadu_ps(key + j), delta, _mm256_loadu_ps(row + j));
            _mm256_storeu_ps(row + j, s);
            read = _mm256_fmadd_ps(s, _mm256_loadu_ps(query + j), read);
        }
        out[i] = sumLanes(read);
    }
}
#endif

} // namespace

void deltaRuleStep(float* state, const float* query, const float* key, const float* value, float decay,
                   float beta, float* out, std::size_t keyDim, std::size_t valueDim, Isa isa) noexcept {
#if defined(__x86_64__)
    if (isa != Isa::Generic && keyDim % 8 == 0) {
        stepAvx2(state, query, key, value, decay, beta, out, keyDim, valueDim);
        return;
    }
#endif
    (void)isa;
    stepGeneric(state, query, key, value, decay, beta, out, keyDim, valueDim);
}

} // namespace kelvor::toolkit
