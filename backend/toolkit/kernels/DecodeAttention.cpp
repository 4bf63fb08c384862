#include "toolkit/kernels/DecodeAttention.h"

#include "toolkit/kernels/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
// GCC 12 reports its own AVX-512 header's _mm512_undefined_* as maybe-uninitialised at -O3.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#endif

namespace kelvor::toolkit {

#if defined(__x86_64__)

namespace {

#define KELVOR_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma")))

// 16 bf16 values widened to floats (a bf16 is the upper half of a float).
KELVOR_AVX512_TARGET inline __m512 loadBf16(const std::byte* data) {
    const __m256i halves = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(halves), 16));
}

// A single stream from memory runs at a fraction of a core's bandwidth unless it is asked for
// ahead of use; reading past a chunk's end only prefetches (which never faults).
constexpr std::size_t kPrefetchRows = 32;

template <std::size_t Bytes> inline void prefetchRow(const std::byte* row) {
    for (std::size_t line = 0; line < Bytes; line += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(row + line), _MM_HINT_T0);
    }
}

// Rows of V * 16 values: bf16 as the cache stores them, or fp32 widened from a 4-bit cache.
template <bool Wide> constexpr std::size_t kValueBytes = Wide ? 4 : 2;

template <bool Wide> KELVOR_AVX512_TARGET inline __m512 loadValues(const std::byte* data) {
    if constexpr (Wide) {
        return _mm512_loadu_ps(reinterpret_cast<const float*>(data));
    } else {
        return loadBf16(data);
    }
}

// scores[r * stride + p] = scale * q_r . k_p for the `count` keys at `keys`; the stream ahead is
// fetched when it comes from memory.
template <std::size_t V, bool Wide = false>
KELVOR_AVX512_TARGET void scoreRows(const std::byte* keys, std::size_t count, const float* queries,
                                    std::size_t group, float scale, float* scores, std::size_t stride) {
    constexpr std::size_t kRowBytes = V * 16 * kValueBytes<Wide>;
    for (std::size_t p = 0; p < count; ++p) {
        const std::byte* key = keys + p * kRowBytes;
        if constexpr (!Wide) {
            prefetchRow<kRowBytes>(key + kPrefetchRows * kRowBytes);
        }
        __m512 k[V];
        for (std::size_t v = 0; v < V; ++v) {
            k[v] = loadValues<Wide>(key + v * 16 * kValueBytes<Wide>);
        }
        for (std::size_t r = 0; r < group; ++r) {
            const float* q = queries + r * V * 16;
            __m512 sum = _mm512_mul_ps(_mm512_loadu_ps(q), k[0]);
            for (std::size_t v = 1; v < V; ++v) {
                sum = _mm512_fmadd_ps(_mm512_loadu_ps(q + v * 16), k[v], sum);
            }
            scores[r * stride + p] = _mm512_reduce_add_ps(sum) * scale;
        }
    }
}

// out_r += sum_p weights[r * stride + p] v_p for the `count` values at `values`, query rows
// [first, first + Rows). Rows x V accumulators and V values stay in registers.
template <std::size_t V, std::size_t Rows, bool Wide = false>
KELVOR_AVX512_TARGET void weighRows(const std::byte* values, std::size_t count, const float* weights,
                                    std::size_t stride, std::size_t first, float* out, bool prefetch) {
    constexpr std::size_t kRowBytes = V * 16 * kValueBytes<Wide>;
    __m512 sum[Rows][V];
    for (std::size_t r = 0; r < Rows; ++r) {
        for (std::size_t v = 0; v < V; ++v) {
            sum[r][v] = _mm512_loadu_ps(out + (first + r) * V * 16 + v * 16);
        }
    }
    for (std::size_t p = 0; p < count; ++p) {
        const std::byte* value = values + p * kRowBytes;
        if (prefetch) {
            prefetchRow<kRowBytes>(value + kPrefetchRows * kRowBytes);
        }
        __m512 x[V];
        for (std::size_t v = 0; v < V; ++v) {
            x[v] = loadValues<Wide>(value + v * 16 * kValueBytes<Wide>);
        }
        for (std::size_t r = 0; r < Rows; ++r) {
            const __m512 w = _mm512_set1_ps(weights[(first + r) * stride + p]);
            for (std::size_t v = 0; v < V; ++v) {
                sum[r][v] = _mm512_fmadd_ps(w, x[v], sum[r][v]);
            }
        }
    }
    for (std::size_t r = 0; r < Rows; ++r) {
        for (std::size_t v = 0; v < V; ++v) {
            _mm512_storeu_ps(out + (first + r) * V * 16 + v * 16, sum[r][v]);
        }
    }
}

// Positions weighed together: a block's values stay in the first-level cache while every pair of
// query rows passes over them.
constexpr std::size_t kValueBlock = 32;

// `count` vectors of a 4-bit cache (V * 16 values each, in KVCache's q4 layout) widened to fp32
// rows, exactly as the cache reads them.
template <std::size_t V>
KELVOR_AVX512_TARGET void widenQ4(const std::byte* encoded, std::size_t count, float* out) {
    static_assert(KVCache::kQuantGroup == 64);
    constexpr std::size_t kDim = V * 16;
    constexpr std::size_t kGroups = kDim / 64;
    constexpr std::size_t kEncodedBytes = kDim / 2 + 2 * kGroups * sizeof(float);
    // Lanes of the low and high nibbles of 8 bytes, interleaved back into column order.
    const __m512i firstHalf = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
    const __m512i secondHalf = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
    const __m512i nibble = _mm512_set1_epi32(0x0F);
    for (std::size_t p = 0; p < count; ++p) {
        const std::byte* codes = encoded + p * kEncodedBytes;
        prefetchRow<kEncodedBytes>(codes + kPrefetchRows * kEncodedBytes);
        float scales[2 * kGroups]; // then the biases
        std::memcpy(scales, codes + kDim / 2, sizeof(scales));
        float* row = out + p * kDim;
        for (std::size_t g = 0; g < kGroups; ++g) {
            const __m512 scale = _mm512_set1_ps(scales[g]);
            const __m512 bias = _mm512_set1_ps(scales[kGroups + g]);
            for (std::size_t half = 0; half < 2; ++half) {
                const __m512i bytes = _mm512_cvtepu8_epi32(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + g * 32 + half * 16)));
                const __m512 low = _mm512_cvtepi32_ps(_mm512_and_si512(bytes, nibble));
                const __m512 high = _mm512_cvtepi32_ps(_mm512_srli_epi32(bytes, 4));
                float* target = row + g * 64 + half * 32;
                _mm512_storeu_ps(target,
                                 _mm512_fmadd_ps(_mm512_permutex2var_ps(low, firstHalf, high), scale, bias));
                _mm512_storeu_ps(target + 16,
                                 _mm512_fmadd_ps(_mm512_permutex2var_ps(low, secondHalf, high), scale, bias));
            }
        }
    }
}

// The query rows' weighted sums over one block of values, the rows in pairs where registers allow.
template <std::size_t V, bool Wide>
void weighBlock(const std::byte* values, std::size_t blockCount, const float* weights, std::size_t stride,
                std::size_t group, float* out) {
    constexpr std::size_t kPairRows = V <= 8 ? 2 : 1;
    // The first pass over a block brings it in; the others find it in cache.
    std::size_t r = 0;
    for (; r + kPairRows <= group; r += kPairRows) {
        weighRows<V, kPairRows, Wide>(values, blockCount, weights, stride, r, out, !Wide && r == 0);
    }
    for (; r < group; ++r) {
        weighRows<V, 1, Wide>(values, blockCount, weights, stride, r, out, !Wide && r == 0);
    }
}

template <std::size_t V>
void attendPart(const KVCache& cache, std::size_t layer, std::size_t kvHead, const float* queries,
                std::size_t group, std::size_t begin, std::size_t end, float scale, float* out, float* maxima,
                float* sums, std::vector<float>& scores) {
    constexpr std::size_t kDim = V * 16;
    // A 4-bit cache is widened a block of positions at a time into fp32 rows that stay in cache.
    const bool q4 = cache.storage() == KVCacheStorage::q4;
    const std::size_t rowBytes = cache.vectorBytes();
    thread_local std::vector<float> widened;
    if (q4) {
        widened.resize(kValueBlock * kDim);
    }
    const auto* wide = reinterpret_cast<const std::byte*>(widened.data());
    const std::size_t count = end - begin;
    scores.resize(group * count);
    // Calls body(data at position p, p, positions) over blocks of [begin, end) of at most `most`
    // positions, a block never crossing a storage chunk's end.
    const auto forEachBlock = [&](std::size_t most, auto chunkOf, const auto& body) {
        for (std::size_t p = begin; p < end;) {
            const std::size_t offset = p % KVCache::kChunkTokens;
            const std::size_t n = std::min({KVCache::kChunkTokens - offset, end - p, most});
            body(chunkOf(p / KVCache::kChunkTokens) + offset * rowBytes, p, n);
            p += n;
        }
    };
    // bf16 keys stream past in one pass per chunk.
    forEachBlock(
        q4 ? kValueBlock : KVCache::kChunkTokens,
        [&](std::size_t chunk) { return cache.keyChunk(layer, kvHead, chunk); },
        [&](const std::byte* keys, std::size_t p, std::size_t n) {
            float* blockScores = scores.data() + (p - begin);
            if (q4) {
                widenQ4<V>(keys, n, widened.data());
                scoreRows<V, true>(wide, n, queries, group, scale, blockScores, count);
            } else {
                scoreRows<V>(keys, n, queries, group, scale, blockScores, count);
            }
        });
    for (std::size_t r = 0; r < group; ++r) {
        float* row = scores.data() + r * count;
        maxima[r] = *std::max_element(row, row + count);
        sums[r] = expShifted(row, row, count, maxima[r], 1.0f);
    }
    std::fill(out, out + group * kDim, 0.0f);
    forEachBlock(
        kValueBlock, [&](std::size_t chunk) { return cache.valueChunk(layer, kvHead, chunk); },
        [&](const std::byte* values, std::size_t p, std::size_t n) {
            const float* weights = scores.data() + (p - begin);
            if (q4) {
                widenQ4<V>(values, n, widened.data());
                weighBlock<V, true>(wide, n, weights, count, group, out);
            } else {
                weighBlock<V, false>(values, n, weights, count, group, out);
            }
        });
}

} // namespace

bool decodeAttentionSupported(const KVCache& cache) noexcept {
    const std::size_t d = cache.headDim();
    const bool stored = cache.storage() == KVCacheStorage::bf16 || cache.storage() == KVCacheStorage::q4;
    return stored && (d == 64 || d == 128 || d == 256) && bestIsa() != Isa::Generic;
}

void decodeAttentionPart(const KVCache& cache, std::size_t layer, std::size_t kvHead, const float* queries,
                         std::size_t group, std::size_t begin, std::size_t end, float scale, float* out,
                         float* maxima, float* sums, std::vector<float>& scores, Isa isa) {
    if (isa != Isa::Avx512) {
        detail::decodeAttentionPartAvx2(cache, layer, kvHead, queries, group, begin, end, scale, out, maxima,
                                        sums, scores);
        return;
    }
    switch (cache.headDim()) {
    case 64:
        attendPart<4>(cache, layer, kvHead, queries, group, begin, end, scale, out, maxima, sums, scores);
        break;
    case 128:
        attendPart<8>(cache, layer, kvHead, queries, group, begin, end, scale, out, maxima, sums, scores);
        break;
    default:
        attendPart<16>(cache, layer, kvHead, queries, group, begin, end, scale, out, maxima, sums, scores);
        break;
    }
}

#else

bool decodeAttentionSupported(const KVCache&) noexcept {
    return false;
}

void decodeAttentionPart(const KVCache&, std::size_t, std::size_t, const float*, std::size_t, std::size_t,
                         std::size_t, float, float*, float*, float*, std::vector<float>&, Isa) {}

#endif

void mergeAttentionParts(std::size_t parts, std::size_t group, std::size_t headDim, const float* outs,
                         const float* maxima, const float* sums, float* out) noexcept {
    for (std::size_t r = 0; r < group; ++r) {
        float peak = maxima[r];
        for (std::size_t part = 1; part < parts; ++part) {
            peak = std::max(peak, maxima[part * group + r]);
        }
        float total = 0.0f;
        for (std::size_t part = 0; part < parts; ++part) {
            total += sums[part * group + r] * std::exp(maxima[part * group + r] - peak);
        }
        float* row = out + r * headDim;
        // One part may sit where the result goes: it is scaled in place.
        const float first = std::exp(maxima[r] - peak) / total;
        for (std::size_t i = 0; i < headDim; ++i) {
            row[i] = outs[r * headDim + i] * first;
        }
        for (std::size_t part = 1; part < parts; ++part) {
            const float factor = std::exp(maxima[part * group + r] - peak) / total;
            const float* source = outs + (part * group + r) * headDim;
            for (std::size_t i = 0; i < headDim; ++i) {
                row[i] += source[i] * factor;
            }
        }
    }
}

} // namespace kelvor::toolkit
