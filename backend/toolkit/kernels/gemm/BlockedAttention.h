#pragma once

#include "toolkit/ThreadPool.h"

#include <cstddef>

namespace kelvor::toolkit {

// Where one kind of attention matrix (queries, keys, values or the output) keeps its rows: row p of
// head h starts at data + h * headStride + p * rowStride (headDim values).
struct AttentionRows {
    std::size_t rowStride = 0;
    std::size_t headStride = 0;
};

struct AttentionShape {
    std::size_t heads = 0;
    std::size_t queries = 0;
    std::size_t keys = 0;
    std::size_t headDim = 0;
    AttentionRows input; // queries, keys and values
    AttentionRows output;
    // Causal: query i sees keys [0, visibleBase + i] only (at least one); else every key.
    bool causal = false;
    std::size_t visibleBase = 0;
};

// out = softmax(scale Q K^T) V for every head (the vision tower's and the speech model's attention),
// as blocked products on the pool with AVX2 and FMA (the processor must have them). Many queries: a
// task takes one head's block of queries through the keys a block at a time, keeping its scores and
// sums in the caches and a running maximum per query, so no row of n scores is ever written out. A
// few (a decoded token's): each head's keys are split into parts that threads share, then merged.
// The result equals the plain softmax up to float rounding.
void blockedAttention(const AttentionShape& shape, const float* queries, const float* keys,
                      const float* values, float* out, float scale, ThreadPool& pool);

} // namespace kelvor::toolkit
