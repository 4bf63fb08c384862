#include "toolkit/kernels/gemm/BlockedAttention.h"

#include "toolkit/kernels/DecodeAttention.h"
#include "toolkit/kernels/gemm/BlockedGemm.h"

#include <algorithm>
#include <vector>

#if defined(__x86_64__)
#include "toolkit/kernels/Avx2Math.h"

#include <immintrin.h>
#endif

namespace kelvor::toolkit {

#if defined(__x86_64__)

namespace {

using detail::kGemmColumns;
using detail::kGemmRows;

// A task's queries go in panels of 16, one query per lane, so that the running maxima, the sums
// and the rescaling of a block are plain vector operations across queries. Keys come a block at
// a time: a block's scores (panels x kKeyBlock x 16) stay in the first-level cache.
constexpr std::size_t kPanels = 2;
constexpr std::size_t kQueryBlock = kPanels * kGemmColumns;
constexpr std::size_t kKeyBlock = 64;

struct Scratch {
    std::vector<float> queries; // [panel][headDim][16], scaled; missing queries zero
    std::vector<float> scores;  // [panel][kKeyBlock][16]
    std::vector<float> sums;    // [panel][headDim][16]: the weighted values
};

// The running softmax of one panel's 16 queries: their largest score so far and the sum of
// exp(score - largest) over the keys so far.
struct Running {
    __m256 largest[2];
    __m256 total[2];
};

// Turns a block's scores (count rows of 16) into exp(score - new largest), and rescales what was
// summed before to the new largest.
__attribute__((target("avx2,fma"))) void softmaxBlock(float* scores, std::size_t count, Running& running,
                                                      float* sums, std::size_t headDim) {
    __m256 peak[2] = {running.largest[0], running.largest[1]};
    for (std::size_t row = 0; row < count; ++row) {
        peak[0] = _mm256_max_ps(peak[0], _mm256_loadu_ps(scores + row * kGemmColumns));
        peak[1] = _mm256_max_ps(peak[1], _mm256_loadu_ps(scores + row * kGemmColumns + 8));
    }
    __m256 factor[2];
    for (std::size_t i = 0; i < 2; ++i) {
        factor[i] = detail::expNonPositive(_mm256_sub_ps(running.largest[i], peak[i]));
        running.total[i] = _mm256_mul_ps(running.total[i], factor[i]);
        running.largest[i] = peak[i];
    }
    for (std::size_t dim = 0; dim < headDim; ++dim) {
        float* row = sums + dim * kGemmColumns;
        _mm256_storeu_ps(row, _mm256_mul_ps(_mm256_loadu_ps(row), factor[0]));
        _mm256_storeu_ps(row + 8, _mm256_mul_ps(_mm256_loadu_ps(row + 8), factor[1]));
    }
    for (std::size_t row = 0; row < count; ++row) {
        float* at = scores + row * kGemmColumns;
        for (std::size_t i = 0; i < 2; ++i) {
            const __m256 weight = detail::expNonPositive(_mm256_sub_ps(_mm256_loadu_ps(at + i * 8), peak[i]));
            _mm256_storeu_ps(at + i * 8, weight);
            running.total[i] = _mm256_add_ps(running.total[i], weight);
        }
    }
}

// Gives the keys a query may not see (key > seen + lane, for query `seen - visibleBase` of the
// panel's lane 0) a score far below any other, so that they weigh nothing.
__attribute__((target("avx2,fma"))) void hideFutureKeys(float* scores, std::size_t count, std::size_t key0,
                                                        std::size_t seen) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 hidden = _mm256_set1_ps(-1e30f);
    for (std::size_t row = 0; row < count; ++row) {
        const std::size_t key = key0 + row;
        if (key <= seen) {
            continue;
        }
        // Lanes j with seen + j < key: lane index below key - seen.
        const auto first = static_cast<int>(std::min<std::size_t>(key - seen, kGemmColumns + 1));
        for (std::size_t i = 0; i < 2; ++i) {
            float* at = scores + row * kGemmColumns + i * 8;
            const __m256 mask = _mm256_castsi256_ps(
                _mm256_cmpgt_epi32(_mm256_set1_epi32(first - static_cast<int>(i * 8)), lanes));
            _mm256_storeu_ps(at, _mm256_blendv_ps(_mm256_loadu_ps(at), hidden, mask));
        }
    }
}

__attribute__((target("avx2,fma"))) void attendBlock(const AttentionShape& shape, const float* queries,
                                                     const float* keys, const float* values, float* out,
                                                     float scale, std::size_t head, std::size_t first,
                                                     Scratch& scratch) {
    const std::size_t d = shape.headDim;
    const std::size_t rows = shape.input.rowStride;
    const float* q = queries + head * shape.input.headStride;
    const float* k = keys + head * shape.input.headStride;
    const float* v = values + head * shape.input.headStride;
    const std::size_t count = std::min(kQueryBlock, shape.queries - first);
    scratch.queries.assign(kPanels * d * kGemmColumns, 0.0f);
    scratch.scores.resize(kPanels * kKeyBlock * kGemmColumns);
    scratch.sums.assign(kPanels * d * kGemmColumns, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        float* panel = scratch.queries.data() + (i / kGemmColumns) * d * kGemmColumns + i % kGemmColumns;
        const float* row = q + (first + i) * rows;
        for (std::size_t dim = 0; dim < d; ++dim) {
            panel[dim * kGemmColumns] = row[dim] * scale;
        }
    }
    Running running[kPanels];
    for (auto& panel : running) {
        for (std::size_t i = 0; i < 2; ++i) {
            // Far below any score, yet finite: the first block's rescaling multiplies by 0, not NaN.
            panel.largest[i] = _mm256_set1_ps(-1e30f);
            panel.total[i] = _mm256_setzero_ps();
        }
    }
    const std::size_t panels = (count + kGemmColumns - 1) / kGemmColumns;
    // Causal: the block's last query sees keys up to visibleBase + first + count - 1.
    const std::size_t keyEnd =
        shape.causal ? std::min(shape.keys, shape.visibleBase + first + count) : shape.keys;
    for (std::size_t key0 = 0; key0 < keyEnd; key0 += kKeyBlock) {
        const std::size_t block = std::min(kKeyBlock, keyEnd - key0);
        for (std::size_t panel = 0; panel < panels; ++panel) {
            float* scores = scratch.scores.data() + panel * kKeyBlock * kGemmColumns;
            // Scores transposed: keys are the rows, the panel's queries the columns.
            for (std::size_t strip = 0; strip < block; strip += kGemmRows) {
                detail::gemmTile(k + (key0 + strip) * rows, std::min(kGemmRows, block - strip), rows, 1,
                                 scratch.queries.data() + panel * d * kGemmColumns, d,
                                 scores + strip * kGemmColumns, kGemmColumns, kGemmColumns, false);
            }
            if (shape.causal) {
                hideFutureKeys(scores, block, key0, shape.visibleBase + first + panel * kGemmColumns);
            }
            float* sums = scratch.sums.data() + panel * d * kGemmColumns;
            softmaxBlock(scores, block, running[panel], sums, d);
            // The weighted values, transposed too: dimensions are the rows, keys the depth.
            for (std::size_t strip = 0; strip < d; strip += kGemmRows) {
                detail::gemmTile(v + key0 * rows + strip, std::min(kGemmRows, d - strip), 1, rows, scores,
                                 block, sums + strip * kGemmColumns, kGemmColumns, kGemmColumns, true);
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t panel = i / kGemmColumns;
        alignas(32) float totals[kGemmColumns];
        _mm256_store_ps(totals, running[panel].total[0]);
        _mm256_store_ps(totals + 8, running[panel].total[1]);
        const float inverse = 1.0f / totals[i % kGemmColumns];
        const float* sums = scratch.sums.data() + panel * d * kGemmColumns + i % kGemmColumns;
        float* row = out + head * shape.output.headStride + (first + i) * shape.output.rowStride;
        for (std::size_t dim = 0; dim < d; ++dim) {
            row[dim] = sums[dim * kGemmColumns] * inverse;
        }
    }
}

} // namespace

void blockedAttention(const AttentionShape& shape, const float* queries, const float* keys,
                      const float* values, float* out, float scale, ThreadPool& pool) {
    if (shape.heads == 0 || shape.queries == 0 || shape.keys == 0) {
        return;
    }
    const std::size_t blocks = (shape.queries + kQueryBlock - 1) / kQueryBlock;
    pool.parallelFor(shape.heads * blocks, [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local Scratch scratch;
        for (std::size_t task = begin; task < end; ++task) {
            attendBlock(shape, queries, keys, values, out, scale, task / blocks,
                        (task % blocks) * kQueryBlock, scratch);
        }
    });
}

#else

void blockedAttention(const AttentionShape&, const float*, const float*, const float*, float*, float,
                      ThreadPool&) {}

#endif

} // namespace kelvor::toolkit
