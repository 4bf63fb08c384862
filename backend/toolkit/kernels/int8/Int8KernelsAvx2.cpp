// The 256-bit int8 kernels for AVX2: byte products through vpmaddubsw (two products per 16-bit
// pair) and vpmaddwd (pairs to 32 bits), and the activations' quantisation.
#include "toolkit/kernels/int8/Int8Avx2Kernels.h"
#include "toolkit/kernels/int8/Int8Packing.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <utility>
#include <vector>

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

#include "toolkit/kernels/int8/Int8Kernels256.h"

namespace kelvor::toolkit::detail {

namespace {

struct Avx2Dot {
    static __m256i add(__m256i partial, __m256i u, __m256i s) {
        // The bare add keeps each partial one chain in its register: GCC 12 otherwise regroups
        // the additions of a whole unrolled loop and holds every product on the stack first.
        const __m256i products = _mm256_maddubs_epi16(u, s);
        asm("vpaddw %1, %0, %0" : "+x"(partial) : "x"(products));
        return partial;
    }
    static __m256i widen(__m256i partial) { return _mm256_madd_epi16(partial, _mm256_set1_epi16(1)); }
    // A pair of products of codes below 2^bits with inputs of at most 127 in magnitude, added up
    // while the 16-bit sum stays exact (vpmaddubsw saturates).
    static constexpr std::size_t addsBeforeWiden(int bits) {
        return 32767 / (2 * ((std::size_t{1} << bits) - 1) * 127);
    }
    // Its products are independent of the partial; only a one-cycle add joins them.
    static constexpr std::size_t kChains = 1;
    static constexpr std::size_t kPromptRows = 3;
};

} // namespace

const Int8Kernels256& avx2Kernels() noexcept {
    static constexpr Int8Kernels256 kTable = kernelTable<Avx2Dot>();
    return kTable;
}

void quantizeActivationBlockAvx2(const float* source, std::size_t size, std::size_t first,
                                 const ActivationBlock& target) noexcept {
    // As the 512-bit quantiser, eight values at a time.
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 peak = _mm256_setzero_ps();
    __m256 magnitude = _mm256_setzero_ps();
    for (std::size_t i = 0; i < size; i += 8) {
        const __m256 v = _mm256_and_ps(_mm256_loadu_ps(source + i), absMask);
        peak = _mm256_max_ps(peak, v);
        magnitude = _mm256_add_ps(magnitude, v);
    }
    const auto largest = [](__m256 v) {
        __m128 folded = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        folded = _mm_max_ps(folded, _mm_movehl_ps(folded, folded));
        return _mm_cvtss_f32(_mm_max_ss(folded, _mm_shuffle_ps(folded, folded, 1)));
    };
    float top = largest(peak);
    // Lanes kept (not outliers), per 8 values: all in most blocks.
    __m256 kept[64 / 8];
    for (auto& lanes : kept) {
        lanes = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    }
    const float threshold = kOutlierRatio * horizontalSum(magnitude) / static_cast<float>(size);
    if (top > threshold) {
        const __m256 limit = _mm256_set1_ps(threshold);
        std::size_t flagged = 0;
        for (std::size_t i = 0; i < size; i += 8) {
            const __m256 v = _mm256_and_ps(_mm256_loadu_ps(source + i), absMask);
            kept[i / 8] = _mm256_cmp_ps(v, limit, _CMP_NGT_UQ);
            flagged += static_cast<std::size_t>(
                std::popcount(static_cast<unsigned>(_mm256_movemask_ps(kept[i / 8]) ^ 0xFF)));
        }
        if (flagged > QuantizedActivations::kMaxOutliersPerBlock) {
            // More than a block keeps (not reachable at today's ratio): the careful path chooses
            // the largest, so the outlier lists never overflow.
            quantizeActivationBlockGeneric(source, size, first, target);
            return;
        }
        __m256 rest = _mm256_setzero_ps();
        for (std::size_t i = 0; i < size; i += 8) {
            const auto taken = static_cast<unsigned>(_mm256_movemask_ps(kept[i / 8]) ^ 0xFF);
            for (unsigned left = taken; left != 0; left &= left - 1) {
                const std::size_t column = i + static_cast<std::size_t>(std::countr_zero(left));
                target.outlierColumns[*target.outlierCount] = static_cast<std::uint32_t>(first + column);
                target.outlierValues[*target.outlierCount] = source[column];
                ++*target.outlierCount;
            }
            rest = _mm256_max_ps(
                rest, _mm256_and_ps(_mm256_and_ps(_mm256_loadu_ps(source + i), absMask), kept[i / 8]));
        }
        top = largest(rest);
    }
    const __m256 inverse = _mm256_set1_ps(top > 0.0f ? 127.0f / top : 0.0f);
    __m256i total = _mm256_setzero_si256();
    for (std::size_t i = 0; i < size; i += 8) {
        const __m256i q =
            _mm256_and_si256(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(source + i), inverse)),
                             _mm256_castps_si256(kept[i / 8]));
        total = _mm256_add_epi32(total, q);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(target.values + i), _mm_packs_epi16(words, words));
    }
    const __m128i folded = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    const float scale = top / 127.0f;
    *target.scale = scale;
    *target.sum = scale * static_cast<float>(horizontalSum(folded));
}

} // namespace kelvor::toolkit::detail

#pragma GCC pop_options

#endif
