#include "toolkit/kernels/gemm/BlockedAttention.h"
#include "toolkit/kernels/gemm/BlockedGemm.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace kelvor::toolkit {
namespace {

std::vector<float> gaussian(std::size_t count, std::uint32_t seed, float spread = 1.0f) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> values(count);
    for (auto& v : values) {
        v = normal(random);
    }
    return values;
}

// Largest difference as a share of the expected values' largest magnitude.
double worstShare(const std::vector<float>& actual, const std::vector<double>& expected) {
    double peak = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        peak = std::max(peak, std::fabs(expected[i]));
        worst = std::max(worst, std::fabs(actual[i] - expected[i]));
    }
    return worst / peak;
}

struct GemmCase {
    const char* name;
    std::size_t m, n, k;
};

void PrintTo(const GemmCase& c, std::ostream* out) {
    *out << c.name;
}

class BlockedGemm : public ::testing::TestWithParam<GemmCase> {};

// Against a double-precision product, with Y wider than the product (its other columns untouched):
// shapes that leave partial micro-kernel rows, panels, blocks of W and blocks of depth.
TEST_P(BlockedGemm, MatchesTheExactProductAtEveryEdge) {
    if (!isaSupported(Isa::Avx2)) {
        GTEST_SKIP() << "no AVX2 here";
    }
    const auto& c = GetParam();
    const std::size_t ldx = c.k + 3;
    const std::size_t ldy = c.n + 5;
    const auto x = gaussian(c.m * ldx, 1);
    const auto w = gaussian(c.n * c.k, 2);
    std::vector<float> y(c.m * ldy, 7.0f);
    ThreadPool pool(3);
    blockedMatMul(
        x.data(), c.m, ldx, c.n, c.k,
        [&](std::size_t row, std::size_t first, std::size_t count, float* out) {
            std::copy_n(w.data() + row * c.k + first, count, out);
        },
        y.data(), ldy, pool);
    std::vector<float> product;
    std::vector<double> expected;
    for (std::size_t r = 0; r < c.m; ++r) {
        for (std::size_t j = 0; j < c.n; ++j) {
            double sum = 0.0;
            for (std::size_t i = 0; i < c.k; ++i) {
                sum += double(x[r * ldx + i]) * w[j * c.k + i];
            }
            expected.push_back(sum);
            product.push_back(y[r * ldy + j]);
        }
        for (std::size_t j = c.n; j < ldy; ++j) {
            ASSERT_EQ(y[r * ldy + j], 7.0f) << "row " << r << " column " << j;
        }
    }
    EXPECT_LT(worstShare(product, expected), 1e-5) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Toolkit, BlockedGemm,
                         ::testing::Values(GemmCase{"oneOfEach", 1, 1, 1},
                                           GemmCase{"partialEverything", 13, 37, 19},
                                           GemmCase{"severalBlocks", 1000, 150, 300},
                                           GemmCase{"deepAndNarrow", 7, 17, 1027}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AttentionCase {
    const char* name;
    std::size_t heads, queries, keys, headDim;
    bool interleaved; // heads side by side in each row (the speech model), or one after another
    bool causal = false;
    std::size_t visibleBase = 0; // with causal: query i sees keys [0, visibleBase + i]
};

void PrintTo(const AttentionCase& c, std::ostream* out) {
    *out << c.name;
}

class BlockedAttentionTest : public ::testing::TestWithParam<AttentionCase> {};

// Against the plain softmax in double precision, with scores spread wide enough that the running
// maximum moves from block to block of keys.
TEST_P(BlockedAttentionTest, MatchesThePlainSoftmax) {
    if (!isaSupported(Isa::Avx2)) {
        GTEST_SKIP() << "no AVX2 here";
    }
    const auto& c = GetParam();
    const std::size_t d = c.headDim;
    const std::size_t width = c.heads * d;
    const std::size_t rows = std::max(c.queries, c.keys);
    const AttentionRows input = c.interleaved ? AttentionRows{width, d} : AttentionRows{d, rows * d};
    const AttentionRows output{width + 4, d};
    const auto q = gaussian(c.heads * rows * d + rows * width, 3, 3.0f);
    const auto k = gaussian(q.size(), 4);
    const auto v = gaussian(q.size(), 5);
    std::vector<float> out(c.queries * output.rowStride, -1.0f);
    const AttentionShape shape{c.heads, c.queries, c.keys, d, input, output, c.causal, c.visibleBase};
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    ThreadPool pool(3);
    blockedAttention(shape, q.data(), k.data(), v.data(), out.data(), scale, pool);
    std::vector<float> actual;
    std::vector<double> expected;
    std::vector<double> weights(c.keys);
    for (std::size_t h = 0; h < c.heads; ++h) {
        const auto at = [&](const std::vector<float>& m, std::size_t row, std::size_t i) {
            return double(m[h * input.headStride + row * input.rowStride + i]);
        };
        for (std::size_t r = 0; r < c.queries; ++r) {
            const std::size_t seen = c.causal ? std::min(c.keys, c.visibleBase + r + 1) : c.keys;
            weights.assign(seen, 0.0);
            double peak = -1e300;
            for (std::size_t j = 0; j < seen; ++j) {
                double score = 0.0;
                for (std::size_t i = 0; i < d; ++i) {
                    score += at(q, r, i) * at(k, j, i);
                }
                weights[j] = score * scale;
                peak = std::max(peak, weights[j]);
            }
            double total = 0.0;
            for (auto& weight : weights) {
                weight = std::exp(weight - peak);
                total += weight;
            }
            for (std::size_t i = 0; i < d; ++i) {
                double sum = 0.0;
                for (std::size_t j = 0; j < seen; ++j) {
                    sum += weights[j] * at(v, j, i);
                }
                expected.push_back(sum / total);
                actual.push_back(out[h * output.headStride + r * output.rowStride + i]);
            }
        }
    }
    EXPECT_LT(worstShare(actual, expected), 1e-5) << c.name;
    // The output's gaps between rows are left alone.
    for (std::size_t r = 0; r < c.queries; ++r) {
        for (std::size_t i = width; i < output.rowStride; ++i) {
            ASSERT_EQ(out[r * output.rowStride + i], -1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkit, BlockedAttentionTest,
                         ::testing::Values(AttentionCase{"tower", 2, 70, 70, 64, false},
                                           AttentionCase{"speech", 3, 45, 131, 64, true},
                                           AttentionCase{"oneQueryManyKeys", 1, 1, 200, 32, true},
                                           AttentionCase{"fewKeys", 2, 33, 5, 16, false},
                                           // A decoded token against encoded audio, in parts of keys.
                                           AttentionCase{"decodedToken", 3, 1, 1100, 64, true},
                                           // A decoder's prompt and token, causally over its cache.
                                           AttentionCase{"causalFew", 2, 4, 300, 64, true, true, 296},
                                           AttentionCase{"causalFirstTokens", 2, 3, 3, 64, true, true, 0},
                                           AttentionCase{"causalMany", 2, 90, 150, 64, false, true, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvor::toolkit
