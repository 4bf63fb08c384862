#include "toolkit/kernels/int8/Int8MatMul.h"

#include "support/models/TinyModel.h"
#include "toolkit/kernels/int8/Int8MatVec.h"
#include "toolkit/kernels/int8/TiledQ4Matrix.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace kelvor::toolkit {
namespace {

// A random MLX-quantised matrix with centred weights, as real checkpoints have, and its fp32 form.
struct RandomMatrix {
    RandomMatrix(std::size_t rows, std::size_t cols, int bits, int groupSize, std::uint32_t seed) {
        std::mt19937 random(seed);
        const std::uint32_t levels = (1u << bits) - 1;
        std::uniform_int_distribution<std::uint32_t> code(0, levels);
        std::uniform_real_distribution<float> spread(0.5f, 1.5f);
        std::vector<std::uint32_t> codes(rows * cols);
        for (auto& c : codes) {
            c = code(random);
        }
        words = testing::packBits(codes, rows, cols, bits);
        const std::size_t groups = rows * cols / static_cast<std::size_t>(groupSize);
        for (std::size_t g = 0; g < groups; ++g) {
            scales.push_back(0.04f * spread(random) / static_cast<float>(levels));
            biases.push_back(-scales.back() * static_cast<float>(levels) / 2.0f);
        }
        dense.resize(rows * cols);
        for (std::size_t i = 0; i < rows * cols; ++i) {
            const std::size_t g = i / static_cast<std::size_t>(groupSize);
            dense[i] = scales[g] * static_cast<float>(codes[i]) + biases[g];
        }
        matrix.rows = rows;
        matrix.cols = cols;
        matrix.bits = bits;
        matrix.groupSize = groupSize;
        matrix.codes = reinterpret_cast<const std::byte*>(words.data());
        matrix.rowBytes = cols * static_cast<std::size_t>(bits) / 8;
        matrix.scales = reinterpret_cast<const std::byte*>(scales.data());
        matrix.biases = reinterpret_cast<const std::byte*>(biases.data());
        matrix.scaleType = DType::F32;
    }

    // Stores the scales and biases in `type` (BF16 or F16), as checkpoints do; the fp32 form
    // follows the rounded values.
    void storeScalesAs(DType type) {
        const auto toHalf = [type](float value) {
            return type == DType::BF16 ? floatToBf16(value) : floatToF16(value);
        };
        halfScales.clear();
        halfBiases.clear();
        for (std::size_t g = 0; g < scales.size(); ++g) {
            halfScales.push_back(toHalf(scales[g]));
            halfBiases.push_back(toHalf(biases[g]));
        }
        const auto groupSize = static_cast<std::size_t>(matrix.groupSize);
        const auto levels = static_cast<float>((1u << matrix.bits) - 1);
        for (std::size_t i = 0; i < dense.size(); ++i) {
            const std::size_t g = i / groupSize;
            const float code = std::round((dense[i] - biases[g]) / scales[g]);
            dense[i] = loadAsFloat(halfScales.data(), type, g) * std::clamp(code, 0.0f, levels) +
                       loadAsFloat(halfBiases.data(), type, g);
        }
        matrix.scales = reinterpret_cast<const std::byte*>(halfScales.data());
        matrix.biases = reinterpret_cast<const std::byte*>(halfBiases.data());
        matrix.scaleType = type;
    }

    std::vector<std::uint32_t> words;
    std::vector<std::uint16_t> halfScales;
    std::vector<std::uint16_t> halfBiases;
    std::vector<float> scales;
    std::vector<float> biases;
    std::vector<float> dense;
    QuantizedMatrix matrix;
};

struct ProductCase {
    const char* name;
    std::size_t out;
    std::size_t in;
    int bits;
    int groupSize;
    // Channels scaled 100-fold in every row (0: plain Gaussian activations).
    std::size_t outlierChannels;
};

void PrintTo(const ProductCase& c, std::ostream* out) {
    *out << c.name;
}

// Runs `check` once per int8 kernel set this processor has (AVX2, AVX-VNNI, AVX-512 VNNI), each
// forced in turn; returns false (and the test is skipped) when it has none.
template <class Check> bool forEachKernelSet(const Check& check) {
    const auto isas = int8KernelIsas();
    for (const Isa isa : isas) {
        SCOPED_TRACE(int8KernelsName(int8KernelsFor(isa)));
        check(int8KernelsFor(isa));
    }
    return !isas.empty();
}

// Largest difference between two outputs as a share of the first's RMS.
double apartShare(const std::vector<float>& a, const std::vector<float>& b) {
    double signal = 0.0;
    double apart = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        signal += double(a[i]) * a[i];
        apart = std::max(apart, std::fabs(double(a[i]) - b[i]));
    }
    return apart / std::sqrt(signal / static_cast<double>(a.size()));
}

class Int8Product : public ::testing::TestWithParam<ProductCase> {};

// The int8 prompt product of `rows` activation rows with w on every kernel set, against fp32;
// false when this processor has no int8 kernels.
bool checkPromptProduct(const ProductCase& c, const RandomMatrix& w, std::size_t rows) {
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> x(rows * c.in);
    for (auto& v : x) {
        v = normal(random);
    }
    for (std::size_t k = 0; k < c.outlierChannels; ++k) {
        const std::size_t channel = (k * 977 + 13) % c.in;
        for (std::size_t r = 0; r < rows; ++r) {
            x[r * c.in + channel] *= 100.0f;
        }
    }
    QuantizedActivations activations;
    prepareActivations(rows, c.in, static_cast<std::size_t>(c.groupSize), activations);
    quantizeActivationRows(x.data(), 0, 7, activations);
    quantizeActivationRows(x.data(), 7, rows, activations);
    std::vector<double> exact(rows * c.out, 0.0);
    double signal = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t o = 0; o < c.out; ++o) {
            for (std::size_t i = 0; i < c.in; ++i) {
                exact[r * c.out + o] += double(w.dense[o * c.in + i]) * x[r * c.in + i];
            }
            signal += exact[r * c.out + o] * exact[r * c.out + o];
        }
    }
    std::vector<float> first;
    const bool ran = forEachKernelSet([&](Int8Kernels kernels) {
        if (!int8MatMulSupports(w.matrix, kernels)) {
            return;
        }
        std::vector<float> y(rows * c.out);
        // Two column ranges, as the pool splits them.
        const std::size_t split = std::min<std::size_t>(32, c.out);
        int8MatMul(w.matrix, activations, 0, split, y.data(), c.out, kernels);
        int8MatMul(w.matrix, activations, split, c.out, y.data(), c.out, kernels);
        if (TiledQ4Matrix::supports(w.matrix)) {
            // Weights held as decode tiles give the prompt product the very same codes and scales.
            ThreadPool pool(3);
            const auto tiles = TiledQ4Matrix::pack(w.matrix, pool);
            std::vector<float> fromTiles(rows * c.out);
            int8MatMul(*tiles, activations, 0, split, fromTiles.data(), c.out, kernels);
            int8MatMul(*tiles, activations, split, c.out, fromTiles.data(), c.out, kernels);
            EXPECT_EQ(fromTiles, y);
        }
        double noise = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            noise += (y[i] - exact[i]) * (y[i] - exact[i]);
        }
        EXPECT_LT(std::sqrt(noise / signal), 0.008) << c.name;
        // Every kernel set sums the same integers: only the order of the float sums differs.
        if (first.empty()) {
            first = y;
        } else {
            EXPECT_LT(apartShare(first, y), 1e-5) << c.name;
        }
    });
    return ran;
}

// The int8 prompt path against fp32 over the same quantised weights. Measured here: 0.50-0.57 % of
// the output RMS for Gaussian activations, 0.06-0.16 % with outlier channels (kept exact).
TEST_P(Int8Product, StaysWithinEightTenthsOfAPercentOfTheOutputRms) {
    const ProductCase& c = GetParam();
    const RandomMatrix w(c.out, c.in, c.bits, c.groupSize, 5);
    // Several full micro-kernel passes and every partial one the kernel sets can leave (they take
    // 3 or 6 activation rows at a time).
    for (std::size_t rows = 13; rows <= 18; ++rows) {
        SCOPED_TRACE(rows);
        if (!checkPromptProduct(c, w, rows)) {
            GTEST_SKIP() << "no int8 kernels on this processor";
        }
    }
}

// Codes of 5, 6 and 7 bits hold fewer products in AVX2's 16-bit pair sums before they widen:
// the product stays exact in its integers up to the 7-bit codes' largest values against inputs
// of the full int8 range, and 8-bit codes are left to the VNNI kernels.
TEST(Int8MatMul, WideCodesMeetTheFullInputRangeExactly) {
    for (const int bits : {5, 6, 7, 8}) {
        SCOPED_TRACE(bits);
        const std::size_t out = 40;
        const std::size_t in = 256;
        RandomMatrix w(out, in, bits, 64, static_cast<std::uint32_t>(bits));
        // Every code its largest value: the 16-bit sums at their limit.
        const std::uint32_t top = (1u << bits) - 1;
        std::vector<std::uint32_t> codes(out * in, top);
        w.words = testing::packBits(codes, out, in, bits);
        w.matrix.codes = reinterpret_cast<const std::byte*>(w.words.data());
        // One row of inputs at +127 and one at -127 once quantised.
        std::vector<float> x(2 * in);
        for (std::size_t i = 0; i < in; ++i) {
            x[i] = 1.0f;
            x[in + i] = -1.0f;
        }
        QuantizedActivations activations;
        prepareActivations(2, in, 64, activations);
        quantizeActivationRows(x.data(), 0, 2, activations);
        forEachKernelSet([&](Int8Kernels kernels) {
            if (!int8MatMulSupports(w.matrix, kernels)) {
                EXPECT_TRUE(kernels == Int8Kernels::avx2 && bits == 8);
                return;
            }
            std::vector<float> y(2 * out);
            int8MatMul(w.matrix, activations, 0, out, y.data(), out, kernels);
            for (std::size_t o = 0; o < out; ++o) {
                double expected = 0.0;
                for (std::size_t g = 0; g < in / 64; ++g) {
                    const double scale = w.scales[o * (in / 64) + g];
                    const double bias = w.biases[o * (in / 64) + g];
                    expected += 64.0 * (scale * top + bias);
                }
                EXPECT_NEAR(y[o], expected, 1e-4 * std::fabs(expected) + 1e-6) << o;
                EXPECT_NEAR(y[out + o], -expected, 1e-4 * std::fabs(expected) + 1e-6) << o;
            }
        });
    }
}

// One Gaussian input vector of a decode product, with the case's outlier channels 100 times larger.
std::vector<float> decodeInput(const ProductCase& c, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> x(c.in);
    for (auto& v : x) {
        v = normal(random);
    }
    for (std::size_t k = 0; k < c.outlierChannels; ++k) {
        x[(k * 977 + 13) % c.in] *= 100.0f;
    }
    return x;
}

// The decode product: one input vector against every row of the decode tiles. Measured: 0.6-0.7 %
// of the output RMS for Gaussian inputs, 0.06-0.15 % with outlier channels.
TEST_P(Int8Product, MatrixVectorStaysWithinEightTenthsOfAPercent) {
    const ProductCase& c = GetParam();
    const RandomMatrix w(c.out, c.in, c.bits, c.groupSize, 6);
    if (!TiledQ4Matrix::supports(w.matrix)) {
        GTEST_SKIP() << "4-bit weights and int8 kernels only";
    }
    const auto x = decodeInput(c, 12);
    ThreadPool pool(3);
    const auto tiles = TiledQ4Matrix::pack(w.matrix, pool);
    TiledQ4Input prepared;
    prepareTiledInput(x.data(), c.in, static_cast<std::size_t>(c.groupSize), prepared);
    std::vector<float> first;
    forEachKernelSet([&](Int8Kernels kernels) {
        std::vector<float> y(c.out);
        // Ranges that start and end inside tiles, as the pool may cut them.
        tiledMatVec(*tiles, prepared, y.data(), 0, 7, kernels);
        tiledMatVec(*tiles, prepared, y.data() + 7, 7, 9, kernels);
        tiledMatVec(*tiles, prepared, y.data() + 9, 9, c.out, kernels);
        double signal = 0.0;
        double noise = 0.0;
        for (std::size_t o = 0; o < c.out; ++o) {
            double exact = 0.0;
            for (std::size_t i = 0; i < c.in; ++i) {
                exact += double(w.dense[o * c.in + i]) * x[i];
            }
            signal += exact * exact;
            noise += (y[o] - exact) * (y[o] - exact);
        }
        EXPECT_LT(std::sqrt(noise / signal), 0.008) << c.name;
        if (first.empty()) {
            first = y;
        } else {
            EXPECT_LT(apartShare(first, y), 1e-5) << c.name;
        }
    });
}

// How far the file-layout product's output lies from the exact product and from the tiles', as
// shares of the exact output's RMS.
struct InPlaceErrors {
    double fromExact = 0.0;
    double fromTiles = 0.0;
};

InPlaceErrors inPlaceErrors(const RandomMatrix& w, const std::vector<float>& x, const std::vector<float>& y,
                            const std::vector<float>& fromTiles) {
    const std::size_t cols = x.size();
    double signal = 0.0;
    double noise = 0.0;
    double apart = 0.0;
    for (std::size_t o = 0; o < y.size(); ++o) {
        double exact = 0.0;
        for (std::size_t i = 0; i < cols; ++i) {
            exact += double(w.dense[o * cols + i]) * x[i];
        }
        signal += exact * exact;
        noise += (y[o] - exact) * (y[o] - exact);
        apart += (y[o] - fromTiles[o]) * (y[o] - fromTiles[o]);
    }
    return {std::sqrt(noise / signal), std::sqrt(apart / signal)};
}

// The decode product that reads the file's layout in place: as precise as the tiles' product, whose
// input it rounds the same way (only the order of the sums differs).
TEST_P(Int8Product, MatrixVectorInPlaceMatchesTheTiles) {
    const ProductCase& c = GetParam();
    const RandomMatrix w(c.out, c.in, c.bits, c.groupSize, 7);
    if (!int8MatVecSupports(w.matrix) || !TiledQ4Matrix::supports(w.matrix)) {
        GTEST_SKIP() << "4-bit weights and int8 kernels only";
    }
    const auto x = decodeInput(c, 13);
    Int8VectorInput input;
    prepareInt8Vector(x.data(), c.in, static_cast<std::size_t>(c.groupSize), input);
    ThreadPool pool(2);
    const auto tiles = TiledQ4Matrix::pack(w.matrix, pool);
    TiledQ4Input tiledInput;
    prepareTiledInput(x.data(), c.in, static_cast<std::size_t>(c.groupSize), tiledInput);
    forEachKernelSet([&](Int8Kernels kernels) {
        std::vector<float> y(c.out);
        // Ranges of any length and start, as the pool may cut them.
        int8MatVec(w.matrix, input, y.data(), 0, 7, kernels);
        int8MatVec(w.matrix, input, y.data() + 7, 7, 9, kernels);
        int8MatVec(w.matrix, input, y.data() + 9, 9, c.out, kernels);
        std::vector<float> fromTiles(c.out);
        tiledMatVec(*tiles, tiledInput, fromTiles.data(), 0, c.out, kernels);
        const auto errors = inPlaceErrors(w, x, y, fromTiles);
        EXPECT_LT(errors.fromExact, 0.008) << c.name;
        EXPECT_LT(errors.fromTiles, 1e-5) << c.name;
    });
}

INSTANTIATE_TEST_SUITE_P(Toolkit, Int8Product,
                         ::testing::Values(ProductCase{"projection4bit", 96, 512, 4, 64, 0},
                                           ProductCase{"projection4bitOutliers", 96, 512, 4, 64, 3},
                                           ProductCase{"wideGroups", 80, 512, 4, 128, 0},
                                           ProductCase{"wideGroupsOutliers", 80, 512, 4, 128, 4},
                                           ProductCase{"narrowGroups8bit", 64, 256, 8, 32, 0},
                                           ProductCase{"narrowGroups8bitOutliers", 64, 256, 8, 32, 2},
                                           ProductCase{"downProjection", 48, 1536, 4, 64, 0},
                                           ProductCase{"downProjectionManyOutliers", 48, 1536, 4, 64, 40},
                                           ProductCase{"threeBit", 64, 256, 3, 64, 5},
                                           ProductCase{"narrowGroups4bit", 40, 192, 4, 32, 1},
                                           ProductCase{"shortRows", 72, 64, 4, 64, 0},
                                           ProductCase{"partialTile", 43, 1088, 4, 64, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file-layout product with half-precision scales, across widths that end a row inside the
// kernel's 16-block units in every way (a part of one load, whole loads short of a power of two, a
// power of two) and row counts that leave a row over from its two streams.
TEST(Int8MatVecInPlace, HalfPrecisionScalesMatchTheTilesAtEveryRowEnd) {
    struct WidthCase {
        std::size_t rows;
        std::size_t cols;
        int groupSize;
    };
    const WidthCase widths[] = {{9, 64, 64},     {6, 96, 32},    {13, 384, 64}, {5, 640, 128}, {7, 1088, 64},
                                {18, 1280, 128}, {11, 1536, 64}, {4, 2560, 32}, {23, 2560, 64}};
    for (const DType type : {DType::BF16, DType::F16}) {
        for (const auto& c : widths) {
            RandomMatrix w(c.rows, c.cols, 4, c.groupSize, static_cast<std::uint32_t>(c.cols + c.rows));
            w.storeScalesAs(type);
            if (!int8MatVecSupports(w.matrix) || !TiledQ4Matrix::supports(w.matrix)) {
                GTEST_SKIP() << "4-bit weights and int8 kernels only";
            }
            const ProductCase asCase{"", c.rows, c.cols, 4, c.groupSize, 2};
            const auto x = decodeInput(asCase, 17);
            Int8VectorInput input;
            prepareInt8Vector(x.data(), c.cols, static_cast<std::size_t>(c.groupSize), input);
            ThreadPool pool(2);
            const auto tiles = TiledQ4Matrix::pack(w.matrix, pool);
            TiledQ4Input tiledInput;
            prepareTiledInput(x.data(), c.cols, static_cast<std::size_t>(c.groupSize), tiledInput);
            const std::string label = std::string(dtypeName(type)) + " " + std::to_string(c.rows) + "x" +
                                      std::to_string(c.cols) + "/" + std::to_string(c.groupSize);
            forEachKernelSet([&](Int8Kernels kernels) {
                std::vector<float> y(c.rows);
                int8MatVec(w.matrix, input, y.data(), 0, 1, kernels);
                int8MatVec(w.matrix, input, y.data() + 1, 1, c.rows, kernels);
                std::vector<float> fromTiles(c.rows);
                tiledMatVec(*tiles, tiledInput, fromTiles.data(), 0, c.rows, kernels);
                const auto errors = inPlaceErrors(w, x, y, fromTiles);
                EXPECT_LT(errors.fromExact, 0.008) << label;
                EXPECT_LT(errors.fromTiles, 1e-5) << label;
            });
        }
    }
}

// An input built while several threads produce its values in uneven pieces equals the one
// prepared in a single pass, outliers included (their order aside).
TEST(TiledInput, BuiltWhileProducedEqualsPreparedInOnePass) {
    for (const std::size_t groupSize : {32, 64, 128}) {
        const std::size_t cols = groupSize * 37; // a short last span
        std::mt19937 random(static_cast<unsigned>(groupSize));
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<float> x(cols);
        for (auto& v : x) {
            v = normal(random);
        }
        for (std::size_t k = 0; k < 9; ++k) {
            x[(k * 211 + 5) % cols] *= 100.0f;
        }
        TiledQ4Input expected;
        prepareTiledInput(x.data(), cols, groupSize, expected);
        ASSERT_FALSE(expected.outlierColumns.empty());

        TiledQ4Input built;
        TiledInputBuilder builder;
        builder.start(x.data(), cols, groupSize, built);
        ThreadPool pool(4);
        // Pieces of 7 values, so most groups are finished by a thread other than the one that began them.
        pool.parallelFor(cols, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t at = begin; at < end; at += 7) {
                builder.produced(at, std::min(end, at + 7));
            }
        });
        builder.finish();
        EXPECT_EQ(built.low, expected.low) << groupSize;
        EXPECT_EQ(built.high, expected.high) << groupSize;
        EXPECT_EQ(built.blockScales, expected.blockScales) << groupSize;
        EXPECT_EQ(built.groupSums, expected.groupSums) << groupSize;
        std::vector<std::pair<std::uint32_t, float>> builtOutliers, expectedOutliers;
        for (std::size_t k = 0; k < built.outlierColumns.size(); ++k) {
            builtOutliers.emplace_back(built.outlierColumns[k], built.outlierValues[k]);
        }
        for (std::size_t k = 0; k < expected.outlierColumns.size(); ++k) {
            expectedOutliers.emplace_back(expected.outlierColumns[k], expected.outlierValues[k]);
        }
        std::sort(builtOutliers.begin(), builtOutliers.end());
        std::sort(expectedOutliers.begin(), expectedOutliers.end());
        EXPECT_EQ(builtOutliers, expectedOutliers) << groupSize;
    }
}

TEST(Int8Activations, OutliersAreKeptExactAndLeaveTheBlockFine) {
    std::vector<float> x(128, 0.5f);
    x[3] = 300.0f;
    x[70] = -250.0f;
    QuantizedActivations activations;
    prepareActivations(1, 128, 128, activations);
    quantizeActivationRows(x.data(), 0, 1, activations);
    EXPECT_EQ(activations.blockSize, 64u);
    ASSERT_EQ(activations.outlierCounts[0], 2u);
    EXPECT_EQ(activations.outlierColumns[0], 3u);
    EXPECT_EQ(activations.outlierValues[0], 300.0f);
    EXPECT_EQ(activations.outlierColumns[1], 70u);
    EXPECT_EQ(activations.values[3], 0);
    // The rest of each block keeps the full int8 range, and the block sums are of the int8 values.
    EXPECT_EQ(activations.values[4], 127);
    EXPECT_FLOAT_EQ(activations.scales[0], 0.5f / 127.0f);
    EXPECT_FLOAT_EQ(activations.sums[0], 63 * 127 * (0.5f / 127.0f));
}

TEST(Int8Activations, SeveralOutliersInOneBlockAreAllKept) {
    std::vector<float> x(128, 0.25f);
    x[3] = 300.0f;
    x[10] = -250.0f;
    x[40] = 200.0f;
    x[100] = -0.5f; // the second block has none
    QuantizedActivations activations;
    prepareActivations(1, 128, 64, activations);
    quantizeActivationRows(x.data(), 0, 1, activations);
    ASSERT_EQ(activations.outlierCounts[0], 3u);
    std::vector<std::pair<std::uint32_t, float>> kept;
    for (std::size_t k = 0; k < 3; ++k) {
        kept.emplace_back(activations.outlierColumns[k], activations.outlierValues[k]);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::pair<std::uint32_t, float>>{{3, 300.0f}, {10, -250.0f}, {40, 200.0f}}));
    for (const std::size_t column : {3, 10, 40}) {
        EXPECT_EQ(activations.values[column], 0) << column;
    }
    EXPECT_EQ(activations.values[4], 127);
    EXPECT_FLOAT_EQ(activations.scales[0], 0.25f / 127.0f);
    EXPECT_FLOAT_EQ(activations.sums[0], 61 * 127 * (0.25f / 127.0f));
    EXPECT_EQ(activations.values[100], -127);
    EXPECT_FLOAT_EQ(activations.scales[1], 0.5f / 127.0f);
}

} // namespace
} // namespace kelvor::toolkit
