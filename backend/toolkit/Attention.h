#pragma once

#include "toolkit/KVCache.h"
#include "toolkit/ThreadPool.h"

#include <cstddef>

namespace kelvor::toolkit {

// Causal grouped-query attention of `count` queries at positions [start, start + count) against
// layer `layer` of a cache that already holds their keys and values, in any storage of the cache.
// queries and out: count rows of headCount x headDim (query head h uses key-value head
// h / (headCount / kvHeadCount)); scores are scaled by 1 / sqrt(headDim). Runs on the pool.
void causalAttention(const KVCache& cache, std::size_t layer, std::size_t headCount, const float* queries,
                     std::size_t count, std::size_t start, float* out, ThreadPool& pool);

} // namespace kelvor::toolkit
