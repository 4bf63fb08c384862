#pragma once

#include "toolkit/KVCache.h"
#include "toolkit/kernels/Kernels.h"

#include <cstddef>
#include <vector>

namespace kelvor::toolkit {

// Attention of one decoded token straight from a bf16 or 4-bit cache: the query heads that share a
// key-value head meet its keys and values as they stream past, bf16 converted in registers, 4-bit
// widened a block of positions at a time into fp32 rows that stay in the first-level cache.

// Whether decodeAttentionPart serves `cache`: bf16 or 4-bit storage, a head size of 64, 128 or
// 256, and a processor with AVX2 (or AVX-512) unless asked to run plainer.
[[nodiscard]] bool decodeAttentionSupported(const KVCache& cache) noexcept;

// Part of softmax(scale * Q K^T) V for the `group` query rows (rows of headDim) that share
// key-value head `kvHead` of `layer`: positions [begin, end) only (begin < end), left for
// merging. Per query row r, maxima[r] is the largest scaled score s_p, sums[r] =
// sum_p exp(s_p - maxima[r]) and out row r = sum_p exp(s_p - maxima[r]) v_p. Splitting a long
// cache into parts lets several threads share one key-value head. `scores` is the caller's
// scratch. Only for caches decodeAttentionSupported accepts; `isa` (AVX2 or its VNNI form, or
// AVX-512, which the processor must have) chooses the kernels.
void decodeAttentionPart(const KVCache& cache, std::size_t layer, std::size_t kvHead, const float* queries,
                         std::size_t group, std::size_t begin, std::size_t end, float scale, float* out,
                         float* maxima, float* sums, std::vector<float>& scores, Isa isa = bestIsa());

namespace detail {
// The kernels of decodeAttentionPart over plain fp32 key and value rows rowStride floats apart, for
// other callers with few queries: a part of softmax(scale Q K^T) V for `group` contiguous query rows
// over the first visible[r] keys of query r, left for merging as decodeAttentionPart leaves it (a
// row that sees no key gets no weight). AVX2 and a head size of 64, 128 or 256
// (attendRowsSupported); `scores` is the caller's scratch.
[[nodiscard]] bool attendRowsSupported(std::size_t headDim) noexcept;
void attendRowsAvx2(const float* keys, const float* values, std::size_t rowStride, std::size_t headDim,
                    const float* queries, std::size_t group, const std::size_t* visible, float scale,
                    float* out, float* maxima, float* sums, std::vector<float>& scores);
void decodeAttentionPartAvx2(const KVCache& cache, std::size_t layer, std::size_t kvHead,
                             const float* queries, std::size_t group, std::size_t begin, std::size_t end,
                             float scale, float* out, float* maxima, float* sums, std::vector<float>& scores);
} // namespace detail
// out (group rows of headDim) from `parts` parts of one attention laid out one after another
// (outs: parts x group rows; maxima and sums: parts x group). out may be the first part.
void mergeAttentionParts(std::size_t parts, std::size_t group, std::size_t headDim, const float* outs,
                         const float* maxima, const float* sums, float* out) noexcept;

} // namespace kelvor::toolkit
