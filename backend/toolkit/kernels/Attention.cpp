#include "toolkit/kernels/Attention.h"

#include "toolkit/Linear.h"
#include "toolkit/kernels/DecodeAttention.h"
#include "toolkit/kernels/Kernels.h"

#include <algorithm>
#include <atomic>
#include <cblas.h>
#include <cmath>
#include <memory>
#include <vector>

namespace kelvor::toolkit {

namespace {

// Query rows handled together in prefill attention; bounds the score buffer.
constexpr std::size_t kQueryBlock = 64;

enum class Table { keys, values };

// Calls body(rows, first, count) over positions [0, visible) of one head's keys or values as fp32
// rows: the stored matrix itself for an f32 cache, decoded blocks of positions otherwise.
template <typename Body>
void forEachTile(const KVCache& cache, Table table, std::size_t layer, std::size_t kvHead,
                 std::size_t visible, std::vector<float>& buffer, const Body& body) {
    if (cache.storage() == KVCacheStorage::f32) {
        body(table == Table::keys ? cache.keys(layer, kvHead) : cache.values(layer, kvHead), std::size_t{0},
             visible);
        return;
    }
    const std::size_t d = cache.headDim();
    buffer.resize(KVCache::kChunkTokens * d);
    for (std::size_t first = 0; first < visible; first += KVCache::kChunkTokens) {
        const std::size_t count = std::min(KVCache::kChunkTokens, visible - first);
        if (table == Table::keys) {
            cache.readKeys(layer, kvHead, first, first + count, buffer.data());
        } else {
            cache.readValues(layer, kvHead, first, first + count, buffer.data());
        }
        body(buffer.data(), first, count);
    }
}

// out[rows x d] (row stride ldo) = softmax-weighted values for `rows` query rows whose scores
// (row stride `visible`) were computed against positions [0, visible).
void weightValues(const KVCache& cache, std::size_t layer, std::size_t kvHead, const float* scores,
                  std::size_t rows, std::size_t visible, float* out, std::size_t ldo,
                  std::vector<float>& buffer) {
    const auto d = static_cast<int>(cache.headDim());
    forEachTile(cache, Table::values, layer, kvHead, visible, buffer,
                [&](const float* values, std::size_t first, std::size_t count) {
                    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), d,
                                static_cast<int>(count), 1.0f, scores + first, static_cast<int>(visible),
                                values, d, first == 0 ? 0.0f : 1.0f, out, static_cast<int>(ldo));
                });
}

// scores[rows x visible] = scale * Q K^T for `rows` queries (row stride ldq).
void scoreKeys(const KVCache& cache, std::size_t layer, std::size_t kvHead, const float* queries,
               std::size_t rows, std::size_t ldq, std::size_t visible, float scale, float* scores,
               std::vector<float>& buffer) {
    const auto d = static_cast<int>(cache.headDim());
    forEachTile(cache, Table::keys, layer, kvHead, visible, buffer,
                [&](const float* keys, std::size_t first, std::size_t count) {
                    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows),
                                static_cast<int>(count), d, scale, queries, static_cast<int>(ldq), keys, d,
                                0.0f, scores + first, static_cast<int>(visible));
                });
}

// Positions one part of a split head's attention covers at least: shorter parts would cost more in
// merging and fork-join than they save.
constexpr std::size_t kShortestPart = 64;
// Parts per thread a split aims for, so a thread the system delays holds back little.
constexpr std::size_t kPartsPerThread = 4;

// A token's attention with each key-value head split over positions into parts that threads share,
// merged by whichever thread finishes a head's last part.
void splitTokenAttention(const KVCache& cache, std::size_t layer, std::size_t group, const float* queries,
                         std::size_t visible, float scale, float* out, ThreadPool& pool,
                         const OutputReady& outputReady) {
    const std::size_t d = cache.headDim();
    const std::size_t kvHeads = cache.kvHeadCount();
    const std::size_t wanted = (kPartsPerThread * pool.activeThreads() + kvHeads - 1) / kvHeads;
    const std::size_t parts =
        std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(1, visible / kShortestPart));
    // The caller's scratch; workers reach it through the references below.
    thread_local std::vector<float> partOuts;
    thread_local std::vector<float> partStats; // maxima, then sums
    partOuts.resize(kvHeads * parts * group * d);
    partStats.resize(2 * kvHeads * parts * group);
    auto& outs = partOuts;
    float* const maxima = partStats.data();
    float* const sums = partStats.data() + kvHeads * parts * group;
    const auto finished = std::make_unique<std::atomic<std::size_t>[]>(kvHeads);
    pool.parallelFor(kvHeads * parts, [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local std::vector<float> scores;
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t kvHead = task / parts;
            const std::size_t part = task % parts;
            decodeAttentionPart(cache, layer, kvHead, queries + kvHead * group * d, group,
                                part * visible / parts, (part + 1) * visible / parts, scale,
                                outs.data() + task * group * d, maxima + task * group, sums + task * group,
                                scores);
            // The last part of a head to finish sees the others' results and merges them.
            if (finished[kvHead].fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
                const std::size_t first = kvHead * parts;
                mergeAttentionParts(parts, group, d, outs.data() + first * group * d, maxima + first * group,
                                    sums + first * group, out + kvHead * group * d);
                if (outputReady) {
                    outputReady(kvHead * group * d, (kvHead + 1) * group * d);
                }
            }
        }
    });
}

} // namespace

void singleTokenAttention(const KVCache& cache, std::size_t layer, std::size_t headCount,
                          const float* queries, std::size_t start, float* out, ThreadPool& pool,
                          const OutputReady& outputReady) {
    const std::size_t d = cache.headDim();
    const std::size_t group = headCount / cache.kvHeadCount();
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    const std::size_t visible = start + 1;
    // The pool splits the work; OpenBLAS must not start threads of its own under it.
    useSingleThreadedBlas();
    if (decodeAttentionSupported(cache)) {
        splitTokenAttention(cache, layer, group, queries, visible, scale, out, pool, outputReady);
        return;
    }
    // The query heads that share a key-value head go together, so each head's keys and values are
    // read once rather than once per query head.
    pool.parallelFor(cache.kvHeadCount(), [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local std::vector<float> scores;
        thread_local std::vector<float> buffer;
        scores.resize(group * visible);
        for (std::size_t kvHead = begin; kvHead < end; ++kvHead) {
            const float* headQueries = queries + kvHead * group * d;
            float* headOut = out + kvHead * group * d;
            scoreKeys(cache, layer, kvHead, headQueries, group, d, visible, scale, scores.data(), buffer);
            for (std::size_t r = 0; r < group; ++r) {
                softmaxInPlace(scores.data() + r * visible, visible);
            }
            weightValues(cache, layer, kvHead, scores.data(), group, visible, headOut, d, buffer);
            if (outputReady) {
                outputReady(kvHead * group * d, (kvHead + 1) * group * d);
            }
        }
    });
}

void causalAttention(const KVCache& cache, std::size_t layer, std::size_t headCount, const float* queries,
                     std::size_t count, std::size_t start, float* out, ThreadPool& pool) {
    if (count == 1) {
        singleTokenAttention(cache, layer, headCount, queries, start, out, pool);
        return;
    }
    const std::size_t d = cache.headDim();
    const std::size_t queryWidth = headCount * d;
    const std::size_t group = headCount / cache.kvHeadCount();
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    useSingleThreadedBlas();
    const std::size_t blocks = (count + kQueryBlock - 1) / kQueryBlock;
    pool.parallelFor(headCount * blocks, [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local std::vector<float> scores;
        thread_local std::vector<float> buffer;
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t head = task / blocks;
            const std::size_t first = (task % blocks) * kQueryBlock;
            const std::size_t rows = std::min(kQueryBlock, count - first);
            // Keys visible to the last row of this block.
            const std::size_t visible = start + first + rows;
            scores.resize(rows * visible);
            scoreKeys(cache, layer, head / group, queries + first * queryWidth + head * d, rows, queryWidth,
                      visible, scale, scores.data(), buffer);
            for (std::size_t r = 0; r < rows; ++r) {
                float* row = scores.data() + r * visible;
                const std::size_t seen = start + first + r + 1;
                softmaxInPlace(row, seen);
                std::fill(row + seen, row + visible, 0.0f);
            }
            weightValues(cache, layer, head / group, scores.data(), rows, visible,
                         out + first * queryWidth + head * d, queryWidth, buffer);
        }
    });
}

} // namespace kelvor::toolkit
