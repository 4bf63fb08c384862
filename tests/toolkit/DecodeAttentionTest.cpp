#include "toolkit/kernels/DecodeAttention.h"

#include "support/models/TinyModel.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace kelvor::toolkit {
namespace {

struct Shape {
    std::size_t headDim, group, visible;
};

// The attention of `group` queries over a head's first `visible` positions in double precision,
// from the cache's own fp32 reading of its keys and values.
std::vector<double> reference(const KVCache& cache, std::size_t kvHead, const std::vector<float>& queries,
                              std::size_t group, std::size_t visible) {
    const std::size_t d = cache.headDim();
    std::vector<float> keys(visible * d), values(visible * d);
    cache.readKeys(0, kvHead, 0, visible, keys.data());
    cache.readValues(0, kvHead, 0, visible, values.data());
    std::vector<double> out(group * d, 0.0);
    for (std::size_t r = 0; r < group; ++r) {
        testing::attendReference(
            queries.data() + r * d, visible, d, [&](std::size_t p) { return keys.data() + p * d; },
            [&](std::size_t p) { return values.data() + p * d; }, out.data() + r * d);
    }
    return out;
}

TEST(DecodeAttention, MatchesTheReferenceOverHeadSizesGroupsAndLengths) {
    const KVCache probe(1, 1, 128, 16, KVCacheStorage::bf16);
    if (!decodeAttentionSupported(probe)) {
        GTEST_SKIP() << "AVX2 processors only";
    }
    std::vector<Isa> isas;
    for (const Isa isa : {Isa::Avx2, Isa::Avx512}) {
        if (isaSupported(isa)) {
            isas.push_back(isa);
        }
    }
    // Lengths inside one block of positions, across block and storage-chunk ends, and the head
    // sizes and query groups of the models served (group 1: no sharing), in both stored forms.
    for (const auto storage : {KVCacheStorage::bf16, KVCacheStorage::q4})
        for (const Shape shape : {Shape{128, 4, 1}, Shape{128, 4, 33}, Shape{128, 4, 300}, Shape{64, 1, 257},
                                  Shape{256, 4, 70}, Shape{128, 3, 513}, Shape{64, 8, 31}}) {
            constexpr std::size_t kKvHeads = 2;
            KVCache cache(1, kKvHeads, shape.headDim, 4096, storage);
            cache.reserveAppend(shape.visible);
            std::mt19937 random(static_cast<unsigned>(shape.visible * 7 + shape.headDim));
            std::normal_distribution<float> normal(0.0f, 1.0f);
            std::vector<float> key(shape.headDim), value(shape.headDim);
            for (std::size_t p = 0; p < shape.visible; ++p) {
                for (std::size_t h = 0; h < kKvHeads; ++h) {
                    for (std::size_t i = 0; i < shape.headDim; ++i) {
                        key[i] = normal(random);
                        value[i] = normal(random);
                    }
                    cache.write(0, h, p, key.data(), value.data());
                }
            }
            cache.commitAppend(shape.visible);
            std::vector<float> queries(shape.group * shape.headDim);
            for (auto& q : queries) {
                q = normal(random);
            }
            const auto expected = reference(cache, 1, queries, shape.group, shape.visible);
            double signal = 0.0;
            for (const double value : expected) {
                signal += value * value;
            }
            // The whole head as one part, and in uneven parts (one may be a single position), merged.
            const std::size_t cuts[] = {0, shape.visible / 5, shape.visible / 5 + (shape.visible + 1) / 2,
                                        shape.visible};
            std::vector<std::size_t> uneven{0};
            for (const auto cut : cuts) {
                if (cut > uneven.back()) {
                    uneven.push_back(cut);
                }
            }
            for (const Isa isa : isas)
                for (const auto& bounds : {std::vector<std::size_t>{0, shape.visible}, uneven}) {
                    SCOPED_TRACE(isaName(isa));
                    const std::size_t parts = bounds.size() - 1;
                    std::vector<float> partOuts(parts * queries.size(), std::nanf(""));
                    std::vector<float> maxima(parts * shape.group), sums(parts * shape.group);
                    std::vector<float> scores;
                    for (std::size_t part = 0; part < parts; ++part) {
                        decodeAttentionPart(
                            cache, 0, 1, queries.data(), shape.group, bounds[part], bounds[part + 1],
                            1.0f / std::sqrt(static_cast<float>(shape.headDim)),
                            partOuts.data() + part * queries.size(), maxima.data() + part * shape.group,
                            sums.data() + part * shape.group, scores, isa);
                    }
                    std::vector<float> merged(queries.size(), std::nanf(""));
                    mergeAttentionParts(parts, shape.group, shape.headDim, partOuts.data(), maxima.data(),
                                        sums.data(), merged.data());
                    double error = 0.0;
                    for (std::size_t i = 0; i < merged.size(); ++i) {
                        error += (merged[i] - expected[i]) * (merged[i] - expected[i]);
                    }
                    // Only fp32 rounding separates the two.
                    EXPECT_LT(std::sqrt(error / signal), 1e-5)
                        << (storage == KVCacheStorage::q4 ? "4-bit" : "bf16") << " head " << shape.headDim
                        << ", group " << shape.group << ", " << parts << " parts of " << shape.visible
                        << " positions";
                }
        }
}

} // namespace
} // namespace kelvor::toolkit
