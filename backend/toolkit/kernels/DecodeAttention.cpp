#include "toolkit/kernels/DecodeAttention.h"

#include "toolkit/Kernels.h"

#include <algorithm>
#include <cmath>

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

// scores[r * stride + p] = scale * q_r . k_p for the `count` keys at `keys` (V * 16 bf16 values each).
template <std::size_t V>
KELVOR_AVX512_TARGET void scoreRows(const std::byte* keys, std::size_t count, const float* queries,
                                    std::size_t group, float scale, float* scores, std::size_t stride) {
    constexpr std::size_t kRowBytes = V * 16 * 2;
    for (std::size_t p = 0; p < count; ++p) {
        const std::byte* key = keys + p * kRowBytes;
        prefetchRow<kRowBytes>(key + kPrefetchRows * kRowBytes);
        __m512 k[V];
        for (std::size_t v = 0; v < V; ++v) {
            k[v] = loadBf16(key + v * 32);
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
template <std::size_t V, std::size_t Rows>
KELVOR_AVX512_TARGET void weighRows(const std::byte* values, std::size_t count, const float* weights,
                                    std::size_t stride, std::size_t first, float* out, bool prefetch) {
    constexpr std::size_t kRowBytes = V * 16 * 2;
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
            x[v] = loadBf16(value + v * 32);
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

template <std::size_t V>
void attendPart(const KVCache& cache, std::size_t layer, std::size_t kvHead, const float* queries,
                std::size_t group, std::size_t begin, std::size_t end, float scale, float* out, float* maxima,
                float* sums, std::vector<float>& scores) {
    constexpr std::size_t kRowBytes = V * 16 * 2;
    constexpr std::size_t kPairRows = V <= 8 ? 2 : 1;
    const std::size_t count = end - begin;
    scores.resize(group * count);
    // Calls body(chunk data at position p, p, positions) over the storage chunks' pieces of [begin, end).
    const auto forEachPiece = [&](auto chunkOf, const auto& body) {
        for (std::size_t p = begin; p < end;) {
            const std::size_t offset = p % KVCache::kChunkTokens;
            const std::size_t n = std::min(KVCache::kChunkTokens - offset, end - p);
            body(chunkOf(p / KVCache::kChunkTokens) + offset * kRowBytes, p, n);
            p += n;
        }
    };
    forEachPiece([&](std::size_t chunk) { return cache.keyChunk(layer, kvHead, chunk); },
                 [&](const std::byte* keys, std::size_t p, std::size_t n) {
                     scoreRows<V>(keys, n, queries, group, scale, scores.data() + (p - begin), count);
                 });
    for (std::size_t r = 0; r < group; ++r) {
        float* row = scores.data() + r * count;
        maxima[r] = *std::max_element(row, row + count);
        sums[r] = expShifted(row, row, count, maxima[r], 1.0f);
    }
    std::fill(out, out + group * V * 16, 0.0f);
    forEachPiece([&](std::size_t chunk) { return cache.valueChunk(layer, kvHead, chunk); },
                 [&](const std::byte* piece, std::size_t p, std::size_t n) {
                     for (std::size_t block = 0; block < n; block += kValueBlock) {
                         const std::size_t blockCount = std::min(kValueBlock, n - block);
                         const std::byte* values = piece + block * kRowBytes;
                         const float* weights = scores.data() + (p - begin) + block;
                         // The first pass over a block brings it in; the others find it in cache.
                         std::size_t r = 0;
                         for (; r + kPairRows <= group; r += kPairRows) {
                             weighRows<V, kPairRows>(values, blockCount, weights, count, r, out, r == 0);
                         }
                         for (; r < group; ++r) {
                             weighRows<V, 1>(values, blockCount, weights, count, r, out, r == 0);
                         }
                     }
                 });
}

} // namespace

bool decodeAttentionSupported(const KVCache& cache) noexcept {
    const std::size_t d = cache.headDim();
    return cache.storage() == KVCacheStorage::bf16 && (d == 64 || d == 128 || d == 256) &&
           isaSupported(Isa::Avx512);
}

void decodeAttentionPart(const KVCache& cache, std::size_t layer, std::size_t kvHead, const float* queries,
                         std::size_t group, std::size_t begin, std::size_t end, float scale, float* out,
                         float* maxima, float* sums, std::vector<float>& scores) {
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
                         std::size_t, float, float*, float*, float*, std::vector<float>&) {}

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
