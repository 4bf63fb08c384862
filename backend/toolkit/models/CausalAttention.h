#pragma once

#include "toolkit/KVCache.h"
#include "toolkit/ThreadPool.h"

#include <cstddef>

namespace kelvor::toolkit {

// Softmax attention of `count` new queries, at positions start .. start + count - 1, over the keys
// and values that `layer` of the cache holds for positions up to each query's own (grouped-query:
// query head h reads key-value head h / (heads / kvHeads)). queries and out are count x heads x
// headDim, row after row; scores are scaled by 1 / sqrt(headDim). The cache must already hold the
// new tokens' keys and values.
void causalAttention(const float* queries, std::size_t count, std::size_t start, KVCache& cache,
                     std::size_t layer, std::size_t heads, float* out, ThreadPool& pool);

} // namespace kelvor::toolkit
