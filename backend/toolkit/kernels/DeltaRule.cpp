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

// keyDim a multiple of 8, valueDim of 4. Four rows go together so their products form independent
// chains (a single row's sum would wait on each fused multiply-add in turn).
__attribute__((target("avx2,fma"))) void stepAvx2(float* state, const float* query, const float* key,
                                                  const float* value, float decay, float beta, float* out,
                                                  std::size_t keyDim, std::size_t valueDim) noexcept {
    constexpr std::size_t kRows = 4;
    const __m256 scale = _mm256_set1_ps(decay);
    for (std::size_t i = 0; i < valueDim; i += kRows) {
        float* rows[kRows];
        __m256 sums[kRows];
        for (std::size_t r = 0; r < kRows; ++r) {
            rows[r] = state + (i + r) * keyDim;
            sums[r] = _mm256_setzero_ps();
        }
        for (std::size_t j = 0; j < keyDim; j += 8) {
            const __m256 k = _mm256_loadu_ps(key + j);
            for (std::size_t r = 0; r < kRows; ++r) {
                const __m256 s = _mm256_mul_ps(_mm256_loadu_ps(rows[r] + j), scale);
                _mm256_storeu_ps(rows[r] + j, s);
                sums[r] = _mm256_fmadd_ps(s, k, sums[r]);
            }
        }
        __m256 deltas[kRows];
        for (std::size_t r = 0; r < kRows; ++r) {
            deltas[r] = _mm256_set1_ps((value[i + r] - sumLanes(sums[r])) * beta);
            sums[r] = _mm256_setzero_ps();
        }
        for (std::size_t j = 0; j < keyDim; j += 8) {
            const __m256 k = _mm256_loadu_ps(key + j);
            const __m256 q = _mm256_loadu_ps(query + j);
            for (std::size_t r = 0; r < kRows; ++r) {
                const __m256 s = _mm256_fmadd_ps(k, deltas[r], _mm256_loadu_ps(rows[r] + j));
                _mm256_storeu_ps(rows[r] + j, s);
                sums[r] = _mm256_fmadd_ps(s, q, sums[r]);
            }
        }
        for (std::size_t r = 0; r < kRows; ++r) {
            out[i + r] = sumLanes(sums[r]);
        }
    }
}
#endif

} // namespace

void deltaRuleStep(float* state, const float* query, const float* key, const float* value, float decay,
                   float beta, float* out, std::size_t keyDim, std::size_t valueDim, Isa isa) noexcept {
#if defined(__x86_64__)
    if (isa != Isa::Generic && keyDim % 8 == 0 && valueDim % 4 == 0) {
        stepAvx2(state, query, key, value, decay, beta, out, keyDim, valueDim);
        return;
    }
#endif
    (void)isa;
    stepGeneric(state, query, key, value, decay, beta, out, keyDim, valueDim);
}

} // namespace kelvor::toolkit
