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
};

// out = softmax(scale Q K^T) V for every head, with every query seeing every key (the vision tower's
// and the speech encoder's attention), as blocked products on the pool: a task takes one head's
// block of queries through the keys a block at a time, keeping its scores and sums in the caches
// and a running maximum per query (so no row of n scores is ever written out), with AVX2 and FMA
// (the processor must have them). The result equals the plain softmax up to float rounding.
void blockedAttention(const AttentionShape& shape, const float* queries, const float* keys,
                      const float* values, float* out, float scale, ThreadPool& pool);

} // namespace kelvor::toolkit
