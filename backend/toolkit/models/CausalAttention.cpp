#include "toolkit/models/CausalAttention.h"

#include "toolkit/Kernels.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <vector>

namespace kelvor::toolkit {

namespace {

// Query rows handled together in prompt attention; bounds the score buffer.
constexpr std::size_t kQueryBlock = 64;

int asInt(std::size_t value) {
    return static_cast<int>(value);
}

} // namespace

void causalAttention(const float* queries, std::size_t count, std::size_t start, KVCache& cache,
                     std::size_t layer, std::size_t heads, float* out, ThreadPool& pool) {
    const std::size_t d = cache.headDim();
    const std::size_t kvHeads = cache.kvHeadCount();
    const std::size_t width = heads * d;
    const std::size_t group = heads / kvHeads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    if (count == 1) {
        // One decoded token: the query heads sharing a key-value head go together, so each cached
        // head is read once.
        const std::size_t visible = start + 1;
        pool.parallelFor(kvHeads, [&](std::size_t begin, std::size_t end, std::size_t) {
            thread_local std::vector<float> scores;
            scores.resize(group * visible);
            for (std::size_t kvHead = begin; kvHead < end; ++kvHead) {
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, asInt(group), asInt(visible), asInt(d),
                            scale, queries + kvHead * group * d, asInt(d), cache.keys(layer, kvHead),
                            asInt(d), 0.0f, scores.data(), asInt(visible));
                for (std::size_t r = 0; r < group; ++r) {
                    softmaxInPlace(scores.data() + r * visible, visible);
                }
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, asInt(group), asInt(d), asInt(visible),
                            1.0f, scores.data(), asInt(visible), cache.values(layer, kvHead), asInt(d), 0.0f,
                            out + kvHead * group * d, asInt(d));
            }
        });
        return;
    }
    const std::size_t blocks = (count + kQueryBlock - 1) / kQueryBlock;
    pool.parallelFor(heads * blocks, [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local std::vector<float> scores;
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t head = task / blocks;
            const std::size_t first = (task % blocks) * kQueryBlock;
            const std::size_t rows = std::min(kQueryBlock, count - first);
            // Keys visible to the block's last row; earlier rows mask the rest.
            const std::size_t visible = start + first + rows;
            scores.resize(rows * visible);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, asInt(rows), asInt(visible), asInt(d), scale,
                        queries + first * width + head * d, asInt(width), cache.keys(layer, head / group),
                        asInt(d), 0.0f, scores.data(), asInt(visible));
            for (std::size_t r = 0; r < rows; ++r) {
                float* row = scores.data() + r * visible;
                const std::size_t seen = start + first + r + 1;
                softmaxInPlace(row, seen);
                std::fill(row + seen, row + visible, 0.0f);
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, asInt(rows), asInt(d), asInt(visible),
                        1.0f, scores.data(), asInt(visible), cache.values(layer, head / group), asInt(d),
                        0.0f, out + first * width + head * d, asInt(width));
        }
    });
}

} // namespace kelvor::toolkit
