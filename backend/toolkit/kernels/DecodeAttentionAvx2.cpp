#include "toolkit/kernels/DecodeAttention.h"
#include "toolkit/kernels/Kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvor::toolkit::detail {

#if defined(__x86_64__)

#define KELVOR_AVX2_TARGET __attribute__((target("avx2,fma")))

namespace {

// Positions a block of the 4-bit cache is widened by, and how far ahead a stream from memory is
// asked for.
constexpr std::size_t kBlock = 32;
constexpr std::size_t kPrefetchRows = 32;

// 8 values of a cached vector as floats: bf16 widened (a bf16 is the upper half of a float), or
// fp32 as widened from a 4-bit cache.
template <bool Wide> KELVOR_AVX2_TARGET inline __m256 eight(const std::byte* data) {
    if constexpr (Wide) {
        return _mm256_loadu_ps(reinterpret_cast<const float*>(data));
    } else {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(halves), 16));
    }
}

KELVOR_AVX2_TARGET inline float horizontalSum(__m256 v) {
    const __m128 folded = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(folded, _mm_movehl_ps(folded, folded));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

// scores[r * stride + p] = scale * q_r . k_p for query rows [first, first + Rows) and the `count`
// keys at `keys` (V8 vectors of 8 each, rowBytes apart), the key read once for the rows.
template <std::size_t V8, std::size_t Rows, bool Wide>
KELVOR_AVX2_TARGET void scoreRows(const std::byte* keys, std::size_t rowBytes, std::size_t count,
                                  const float* queries, std::size_t first, float scale, float* scores,
                                  std::size_t stride) {
    constexpr std::size_t kValue = Wide ? 4 : 2;
    constexpr std::size_t kVectorBytes = V8 * 8 * kValue;
    for (std::size_t p = 0; p < count; ++p) {
        const std::byte* key = keys + p * rowBytes;
        if constexpr (!Wide) {
            if (first == 0) {
                for (std::size_t line = 0; line < kVectorBytes; line += 64) {
                    _mm_prefetch(reinterpret_cast<const char*>(key + kPrefetchRows * rowBytes + line),
                                 _MM_HINT_T0);
                }
            }
        }
        __m256 sum[Rows];
#pragma GCC unroll 4
        for (std::size_t r = 0; r < Rows; ++r) {
            sum[r] = _mm256_setzero_ps();
        }
        for (std::size_t v = 0; v < V8; ++v) {
            const __m256 k = eight<Wide>(key + v * 8 * kValue);
#pragma GCC unroll 4
            for (std::size_t r = 0; r < Rows; ++r) {
                sum[r] = _mm256_fmadd_ps(_mm256_loadu_ps(queries + (first + r) * V8 * 8 + v * 8), k, sum[r]);
            }
        }
#pragma GCC unroll 4
        for (std::size_t r = 0; r < Rows; ++r) {
            scores[(first + r) * stride + p] = horizontalSum(sum[r]) * scale;
        }
    }
}

// out_r += sum_p weights[r * stride + p] v_p for query rows [first, first + Rows) over the `count`
// values at `values` (rowBytes apart), 32 dimensions at a time: Rows x 4 accumulators in registers.
template <std::size_t V8, std::size_t Rows, bool Wide>
KELVOR_AVX2_TARGET void weighRows(const std::byte* values, std::size_t rowBytes, std::size_t count,
                                  const float* weights, std::size_t stride, std::size_t first, float* out) {
    constexpr std::size_t kValue = Wide ? 4 : 2;
    for (std::size_t chunk = 0; chunk < V8; chunk += 4) {
        // Every loop over the accumulators is unrolled, so they stay in registers.
        __m256 sum[Rows][4];
#pragma GCC unroll 2
        for (std::size_t r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                sum[r][j] = _mm256_loadu_ps(out + (first + r) * V8 * 8 + (chunk + j) * 8);
            }
        }
        for (std::size_t p = 0; p < count; ++p) {
            const std::byte* value = values + p * rowBytes + chunk * 8 * kValue;
            __m256 x[4];
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                x[j] = eight<Wide>(value + j * 8 * kValue);
            }
#pragma GCC unroll 2
            for (std::size_t r = 0; r < Rows; ++r) {
                const __m256 w = _mm256_broadcast_ss(weights + (first + r) * stride + p);
#pragma GCC unroll 4
                for (std::size_t j = 0; j < 4; ++j) {
                    sum[r][j] = _mm256_fmadd_ps(w, x[j], sum[r][j]);
                }
            }
        }
#pragma GCC unroll 2
        for (std::size_t r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
            for (std::size_t j = 0; j < 4; ++j) {
                _mm256_storeu_ps(out + (first + r) * V8 * 8 + (chunk + j) * 8, sum[r][j]);
            }
        }
    }
}

template <std::size_t V8, bool Wide>
void scoreBlock(const std::byte* keys, std::size_t rowBytes, std::size_t count, const float* queries,
                std::size_t group, float scale, float* scores, std::size_t stride) {
    std::size_t r = 0;
    for (; r + 4 <= group; r += 4) {
        scoreRows<V8, 4, Wide>(keys, rowBytes, count, queries, r, scale, scores, stride);
    }
    for (; r < group; ++r) {
        scoreRows<V8, 1, Wide>(keys, rowBytes, count, queries, r, scale, scores, stride);
    }
}

template <std::size_t V8, bool Wide>
void weighBlock(const std::byte* values, std::size_t rowBytes, std::size_t count, const float* weights,
                std::size_t stride, std::size_t group, float* out) {
    std::size_t r = 0;
    for (; r + 2 <= group; r += 2) {
        weighRows<V8, 2, Wide>(values, rowBytes, count, weights, stride, r, out);
    }
    for (; r < group; ++r) {
        weighRows<V8, 1, Wide>(values, rowBytes, count, weights, stride, r, out);
    }
}

template <std::size_t V8>
void attendPart(const KVCache& cache, std::size_t layer, std::size_t kvHead, const float* queries,
                std::size_t group, std::size_t begin, std::size_t end, float scale, float* out, float* maxima,
                float* sums, std::vector<float>& scores) {
    constexpr std::size_t kDim = V8 * 8;
    // A 4-bit cache is widened by the cache's own reading, a block of positions at a time, into
    // fp32 rows that stay in the first-level cache; bf16 streams past as stored.
    const bool q4 = cache.storage() == KVCacheStorage::q4;
    const std::size_t rowBytes = cache.vectorBytes();
    thread_local std::vector<float> widened;
    widened.resize(kBlock * kDim);
    const auto* wide = reinterpret_cast<const std::byte*>(widened.data());
    const std::size_t count = end - begin;
    scores.resize(group * count);
    // Calls body(p, n) over blocks [p, p + n) of [begin, end), a block never crossing a storage
    // chunk's end.
    const auto forEachBlock = [&](const auto& body) {
        for (std::size_t p = begin; p < end;) {
            const std::size_t offset = p % KVCache::kChunkTokens;
            const std::size_t n =
                std::min({KVCache::kChunkTokens - offset, end - p, q4 ? kBlock : KVCache::kChunkTokens});
            body(p, n);
            p += n;
        }
    };
    const auto stored = [&](const std::byte* chunk, std::size_t p) {
        return chunk + (p % KVCache::kChunkTokens) * rowBytes;
    };
    forEachBlock([&](std::size_t p, std::size_t n) {
        float* blockScores = scores.data() + (p - begin);
        if (q4) {
            cache.readKeys(layer, kvHead, p, p + n, widened.data());
            scoreBlock<V8, true>(wide, kDim * 4, n, queries, group, scale, blockScores, count);
        } else {
            scoreBlock<V8, false>(stored(cache.keyChunk(layer, kvHead, p / KVCache::kChunkTokens), p),
                                  rowBytes, n, queries, group, scale, blockScores, count);
        }
    });
    for (std::size_t r = 0; r < group; ++r) {
        float* row = scores.data() + r * count;
        maxima[r] = *std::max_element(row, row + count);
        sums[r] = expShifted(row, row, count, maxima[r], 1.0f);
    }
    std::fill(out, out + group * kDim, 0.0f);
    forEachBlock([&](std::size_t p, std::size_t n) {
        const float* weights = scores.data() + (p - begin);
        if (q4) {
            cache.readValues(layer, kvHead, p, p + n, widened.data());
            weighBlock<V8, true>(wide, kDim * 4, n, weights, count, group, out);
        } else {
            weighBlock<V8, false>(stored(cache.valueChunk(layer, kvHead, p / KVCache::kChunkTokens), p),
                                  rowBytes, n, weights, count, group, out);
        }
    });
}

template <std::size_t V8>
void attendRows(const float* keys, const float* values, std::size_t rowStride, const float* queries,
                std::size_t group, const std::size_t* visible, float scale, float* out, float* maxima,
                float* sums, std::vector<float>& scores) {
    const std::size_t count = *std::max_element(visible, visible + group);
    scores.resize(group * std::max<std::size_t>(count, 1));
    const auto* k = reinterpret_cast<const std::byte*>(keys);
    const auto* v = reinterpret_cast<const std::byte*>(values);
    scoreBlock<V8, true>(k, rowStride * 4, count, queries, group, scale, scores.data(), count);
    for (std::size_t r = 0; r < group; ++r) {
        float* row = scores.data() + r * count;
        if (visible[r] == 0) {
            // Far below any score yet finite: merging gives this part no weight, not NaN.
            maxima[r] = -1e30f;
            sums[r] = 0.0f;
        } else {
            maxima[r] = *std::max_element(row, row + visible[r]);
            sums[r] = expShifted(row, row, visible[r], maxima[r], 1.0f);
        }
        std::fill(row + visible[r], row + count, 0.0f);
    }
    std::fill(out, out + group * V8 * 8, 0.0f);
    weighBlock<V8, true>(v, rowStride * 4, count, scores.data(), count, group, out);
}

} // namespace

bool attendRowsSupported(std::size_t headDim) noexcept {
    return (headDim == 64 || headDim == 128 || headDim == 256) && isaSupported(Isa::Avx2);
}

void attendRowsAvx2(const float* keys, const float* values, std::size_t rowStride, std::size_t headDim,
                    const float* queries, std::size_t group, const std::size_t* visible, float scale,
                    float* out, float* maxima, float* sums, std::vector<float>& scores) {
    switch (headDim) {
    case 64:
        attendRows<8>(keys, values, rowStride, queries, group, visible, scale, out, maxima, sums, scores);
        break;
    case 128:
        attendRows<16>(keys, values, rowStride, queries, group, visible, scale, out, maxima, sums, scores);
        break;
    default:
        attendRows<32>(keys, values, rowStride, queries, group, visible, scale, out, maxima, sums, scores);
        break;
    }
}

void decodeAttentionPartAvx2(const KVCache& cache, std::size_t layer, std::size_t kvHead,
                             const float* queries, std::size_t group, std::size_t begin, std::size_t end,
                             float scale, float* out, float* maxima, float* sums,
                             std::vector<float>& scores) {
    switch (cache.headDim()) {
    case 64:
        attendPart<8>(cache, layer, kvHead, queries, group, begin, end, scale, out, maxima, sums, scores);
        break;
    case 128:
        attendPart<16>(cache, layer, kvHead, queries, group, begin, end, scale, out, maxima, sums, scores);
        break;
    default:
        attendPart<32>(cache, layer, kvHead, queries, group, begin, end, scale, out, maxima, sums, scores);
        break;
    }
}

#else

bool attendRowsSupported(std::size_t) noexcept {
    return false;
}

void attendRowsAvx2(const float*, const float*, std::size_t, std::size_t, const float*, std::size_t,
                    const std::size_t*, float, float*, float*, float*, std::vector<float>&) {}

void decodeAttentionPartAvx2(const KVCache&, std::size_t, std::size_t, const float*, std::size_t, std::size_t,
                             std::size_t, float, float*, float*, float*, std::vector<float>&) {}

#endif

} // namespace kelvor::toolkit::detail
