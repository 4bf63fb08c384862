#include "toolkit/Quantization.h"

#include "support/models/TinyModel.h"
#include "toolkit/Linear.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/kernels/Kernels.h"
#include "toolkit/kernels/int8/Int8MatMul.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace kelvor::toolkit {
namespace {

// One group of 32 codes q_i = (7 i + 3) mod 2^bits, packed by hand into MLX's little-endian bit stream.
struct LayoutVector {
    int bits;
    std::vector<std::uint32_t> words;
};

void PrintTo(const LayoutVector& value, std::ostream* out) {
    *out << value.bits << " bits";
}

const std::vector<LayoutVector> kLayouts = {
    {2, {0x1B1B1B1B, 0x1B1B1B1B}},
    {3, {0x53977053, 0x70539770, 0x97705397}},
    {4, {0x4D6F81A3, 0xC5E7092B, 0x4D6F81A3, 0xC5E7092B}},
    {5, {0x4DFC4543, 0x78245BA3, 0x0753617D, 0x4B276CF4, 0xE55C7066}},
    {6, {0x9F611283, 0x90BBD2D9, 0xB2579740, 0x8F201EB3, 0x9CAB91D5, 0x71538703}},
    {8, {0x18110A03, 0x342D261F, 0x5049423B, 0x6C655E57, 0x88817A73, 0xA49D968F, 0xC0B9B2AB, 0xDCD5CEC7}},
};

std::uint32_t expectedCode(std::size_t i, int bits) {
    return static_cast<std::uint32_t>((7 * i + 3) % (std::size_t{1} << bits));
}

class StoredLayout : public ::testing::TestWithParam<LayoutVector> {};

TEST_P(StoredLayout, PackingProducesTheStoredWords) {
    std::vector<std::uint8_t> codes(32);
    for (std::size_t i = 0; i < 32; ++i) {
        codes[i] = static_cast<std::uint8_t>(expectedCode(i, GetParam().bits));
    }
    EXPECT_EQ(packCodes(codes, 1, 32, GetParam().bits), GetParam().words);
}

TEST_P(StoredLayout, EveryKernelReadsTheStoredWords) {
    const int bits = GetParam().bits;
    const auto& words = GetParam().words;
    const float scale = 0.5f;
    const float bias = -1.0f;
    QuantizedMatrix matrix;
    matrix.rows = 1;
    matrix.cols = 32;
    matrix.bits = bits;
    matrix.groupSize = 32;
    matrix.codes = reinterpret_cast<const std::byte*>(words.data());
    matrix.rowBytes = words.size() * 4;
    matrix.scales = reinterpret_cast<const std::byte*>(&scale);
    matrix.biases = reinterpret_cast<const std::byte*>(&bias);
    matrix.scaleType = DType::F32;
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(unpackCode(matrix.codes, i, bits), expectedCode(i, bits)) << i;
    }
    std::vector<float> x(32);
    double expectedDot = 0.0;
    for (std::size_t i = 0; i < 32; ++i) {
        x[i] = static_cast<float>(i % 5) - 1.5f;
        expectedDot += (scale * expectedCode(i, bits) + bias) * double(x[i]);
    }
    for (const auto isa : {Isa::Generic, Isa::Avx2, Isa::AvxVnni, Isa::Avx512}) {
        if (!isaSupported(isa)) {
            continue;
        }
        std::vector<float> rows(32);
        dequantizeRows(matrix, isa, 0, 1, rows.data());
        for (std::size_t i = 0; i < 32; ++i) {
            EXPECT_EQ(rows[i], scale * static_cast<float>(expectedCode(i, bits)) + bias)
                << isaName(isa) << " " << i;
        }
        PreparedVector prepared;
        prepareVector(matrix, x.data(), isa, prepared);
        float y = 0.0f;
        quantizedMatVec(matrix, prepared, isa, &y, 0, 1);
        EXPECT_NEAR(y, expectedDot, 1e-4) << isaName(isa);
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkit, StoredLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::to_string(info.param.bits) + "bits"; });

struct SpecCase {
    int bits;
    int groupSize;
};

// The int8 product against fp32 over the dequantised weights, for 7 activation rows (a partial
// block of four) and all weight rows (a partial block of 32).
void checkInt8Product(const QuantizedMatrix& matrix, const std::vector<float>& dense, Int8Kernels kernels) {
    const std::size_t m = 7;
    std::mt19937 random(9);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> x(m * matrix.cols);
    for (auto& v : x) {
        v = normal(random);
    }
    QuantizedActivations activations;
    prepareActivations(m, matrix.cols, static_cast<std::size_t>(matrix.groupSize), activations);
    quantizeActivationRows(x.data(), 0, m, activations);
    std::vector<float> y(m * matrix.rows, -1.0f);
    int8MatMul(matrix, activations, 0, matrix.rows, y.data(), matrix.rows, kernels);
    double peak = 0.0;
    double worst = 0.0;
    for (std::size_t t = 0; t < m; ++t) {
        for (std::size_t r = 0; r < matrix.rows; ++r) {
            double exact = 0.0;
            for (std::size_t c = 0; c < matrix.cols; ++c) {
                exact += double(dense[r * matrix.cols + c]) * x[t * matrix.cols + c];
            }
            peak = std::max(peak, std::fabs(exact));
            worst = std::max(worst, std::fabs(exact - y[t * matrix.rows + r]));
        }
    }
    // These weights are far from centred (a group's bias outweighs its codes), the hard case for
    // block sums taken from the int8 values; realistic weights are bounded in Int8MatMulTest.
    EXPECT_LT(worst / peak, 1.5e-2) << matrix.bits << " bits, group " << matrix.groupSize;
}

class QuantSpecs : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    [[nodiscard]] QuantSpec spec() const { return {std::get<0>(GetParam()), std::get<1>(GetParam())}; }
};

TEST_P(QuantSpecs, QuantiseDequantiseRoundTripStaysWithinHalfAStep) {
    const std::size_t rows = 3;
    const std::size_t cols = 256;
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 0.3f);
    std::vector<float> weights(rows * cols);
    for (auto& w : weights) {
        w = normal(random);
    }
    const auto data = quantizeAffine(weights, rows, cols, spec());
    ASSERT_EQ(data.words.size(), rows * cols * static_cast<std::size_t>(spec().bits) / 32);
    const auto restored = dequantizeAffine(data, rows, cols, spec());
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const float step = data.scales[i / static_cast<std::size_t>(spec().groupSize)];
        EXPECT_LE(std::fabs(restored[i] - weights[i]), step * 0.5f + 1e-6f) << i;
    }
    // Each group's extremes are represented exactly (up to rounding).
    const auto [lo, hi] = std::minmax_element(weights.begin(), weights.begin() + spec().groupSize);
    EXPECT_NEAR(*std::min_element(restored.begin(), restored.begin() + spec().groupSize), *lo, 1e-5);
    EXPECT_NEAR(*std::max_element(restored.begin(), restored.begin() + spec().groupSize), *hi, 1e-5);
}

TEST_P(QuantSpecs, KernelsAgreeWithPlainDequantisation) {
    const std::size_t rows = 37;
    const std::size_t cols = 384;
    const auto bits = spec().bits;
    const auto group = static_cast<std::size_t>(spec().groupSize);
    std::mt19937 random(5);
    std::uniform_int_distribution<std::uint32_t> code(0, (1u << bits) - 1);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<std::uint32_t> codes(rows * cols);
    for (auto& c : codes) {
        c = code(random);
    }
    const auto words = testing::packBits(codes, rows, cols, bits);
    for (const auto type : {DType::F32, DType::F16, DType::BF16}) {
        std::vector<float> scales(rows * cols / group);
        std::vector<float> biases(scales.size());
        std::vector<std::uint16_t> narrowScales(scales.size());
        std::vector<std::uint16_t> narrowBiases(scales.size());
        for (std::size_t g = 0; g < scales.size(); ++g) {
            scales[g] = testing::roundTo(type, 0.01f + 0.05f * std::fabs(unit(random)));
            biases[g] = testing::roundTo(type, unit(random));
            narrowScales[g] = type == DType::BF16 ? floatToBf16(scales[g]) : floatToF16(scales[g]);
            narrowBiases[g] = type == DType::BF16 ? floatToBf16(biases[g]) : floatToF16(biases[g]);
        }
        QuantizedMatrix matrix;
        matrix.rows = rows;
        matrix.cols = cols;
        matrix.bits = bits;
        matrix.groupSize = spec().groupSize;
        // An odd offset checks that the kernels make no alignment assumptions.
        std::vector<std::byte> storage(words.size() * 4 + 1);
        std::memcpy(storage.data() + 1, words.data(), words.size() * 4);
        matrix.codes = storage.data() + 1;
        matrix.rowBytes = cols * static_cast<std::size_t>(bits) / 8;
        matrix.scaleType = type;
        matrix.scales = type == DType::F32 ? reinterpret_cast<const std::byte*>(scales.data())
                                           : reinterpret_cast<const std::byte*>(narrowScales.data());
        matrix.biases = type == DType::F32 ? reinterpret_cast<const std::byte*>(biases.data())
                                           : reinterpret_cast<const std::byte*>(narrowBiases.data());
        std::vector<float> x(cols);
        for (auto& v : x) {
            v = unit(random);
        }
        std::vector<double> expected(rows, 0.0);
        std::vector<float> dense(rows * cols);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t g = (r * cols + c) / group;
                dense[r * cols + c] = scales[g] * static_cast<float>(codes[r * cols + c]) + biases[g];
                expected[r] += double(dense[r * cols + c]) * x[c];
            }
        }
        for (const auto isa : {Isa::Generic, Isa::Avx2, Isa::AvxVnni, Isa::Avx512}) {
            if (!isaSupported(isa)) {
                continue;
            }
            std::vector<float> restored((rows - 5) * cols);
            dequantizeRows(matrix, isa, 5, rows, restored.data());
            for (std::size_t i = 0; i < restored.size(); ++i) {
                ASSERT_NEAR(restored[i], dense[5 * cols + i], 1e-6f * (1.0f + std::fabs(dense[5 * cols + i])))
                    << isaName(isa) << " " << i;
            }
            if (int8MatMulSupports(matrix, int8KernelsFor(isa))) {
                checkInt8Product(matrix, dense, int8KernelsFor(isa));
            }
            PreparedVector prepared;
            prepareVector(matrix, x.data(), isa, prepared);
            std::vector<float> y(rows - 2);
            quantizedMatVec(matrix, prepared, isa, y.data(), 2, rows);
            for (std::size_t r = 2; r < rows; ++r) {
                EXPECT_NEAR(y[r - 2], expected[r], 1e-4 * (1.0 + std::fabs(expected[r])))
                    << isaName(isa) << " " << r;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Toolkit, QuantSpecs,
                         ::testing::Combine(::testing::Values(2, 3, 4, 5, 6, 8),
                                            ::testing::Values(32, 64, 128)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "bits_group" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(Quantization, RefusesUnsupportedSpecs) {
    EXPECT_THROW(validateQuantSpec({7, 64}), ToolkitError);
    EXPECT_THROW(validateQuantSpec({1, 64}), ToolkitError);
    EXPECT_THROW(validateQuantSpec({4, 16}), ToolkitError);
    EXPECT_THROW(validateQuantSpec({4, 96}), ToolkitError);
    EXPECT_NO_THROW(validateQuantSpec({6, 128}));
}

TEST(HalfPrecision, ConversionsRoundToNearest) {
    EXPECT_EQ(floatToF16(1.0f), 0x3C00);
    EXPECT_EQ(floatToF16(-2.0f), 0xC000);
    EXPECT_EQ(floatToF16(65504.0f), 0x7BFF);
    EXPECT_EQ(floatToF16(1e6f), 0x7C00);
    EXPECT_EQ(floatToF16(5.9604645e-08f), 0x0001);
    EXPECT_EQ(f16ToFloat(0x0001), 5.9604645e-08f);
    EXPECT_EQ(f16ToFloat(0x3555), 0.333251953125f);
    EXPECT_EQ(floatToBf16(1.0f), 0x3F80);
    EXPECT_EQ(floatToBf16(1.00390625f), 0x3F80); // a tie rounds to even
    EXPECT_EQ(floatToBf16(1.01171875f), 0x3F82);
    EXPECT_EQ(floatToBf16(std::numeric_limits<float>::infinity()), 0x7F80);
    EXPECT_EQ(floatToBf16(3.4028235e38f), 0x7F80); // the largest float rounds up to infinity
    EXPECT_TRUE(std::isnan(bf16ToFloat(floatToBf16(std::numeric_limits<float>::quiet_NaN()))));
    // A NaN whose payload sits only in the dropped bits stays a NaN rather than becoming infinity.
    EXPECT_TRUE(std::isnan(bf16ToFloat(floatToBf16(std::bit_cast<float>(0x7F800001u)))));
    EXPECT_EQ(bf16ToFloat(0xC0A0), -5.0f);
    for (float v : {0.1f, -3.7f, 1234.5f, 6.1e-5f}) {
        EXPECT_NEAR(f16ToFloat(floatToF16(v)), v, std::fabs(v) / 1024.0f);
    }
}

TEST(HalfPrecision, DenseWeightsReadInPlaceMatchTheirFp32Copy) {
    // 70 rows: more than one tile of a prompt product and a ragged last piece.
    constexpr std::size_t kRows = 70, kColumns = 24, kTokens = 5;
    std::mt19937 random(4);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(kTokens * kColumns);
    for (auto& v : x) {
        v = value(random);
    }
    ThreadPool pool(2);
    for (const DType type : {DType::BF16, DType::F16}) {
        SCOPED_TRACE(type == DType::BF16 ? "bf16" : "f16");
        std::vector<std::byte> bytes(kRows * kColumns * 2);
        for (std::size_t i = 0; i < kRows * kColumns; ++i) {
            const std::uint16_t half =
                type == DType::BF16 ? floatToBf16(value(random)) : floatToF16(value(random));
            std::memcpy(bytes.data() + i * 2, &half, 2);
        }
        WeightStore store;
        store.addOwned("w.weight", type, {kRows, kColumns}, std::move(bytes));
        const auto copy = Linear::load(store, "w", kRows, kColumns, {});
        const auto inPlace = Linear::load(store, "w", kRows, kColumns, {}, Linear::DenseStorage::asStored);
        EXPECT_EQ(inPlace.weightBytes() * 2, copy.weightBytes()) << "half the memory";
        std::vector<float> expected(kTokens * kRows), actual(kTokens * kRows);
        copy.matMul(x.data(), kTokens, expected.data(), pool, bestIsa());
        inPlace.matMul(x.data(), kTokens, actual.data(), pool, bestIsa());
        EXPECT_EQ(actual, expected) << "prompt product";
        copy.matVec(x.data(), expected.data(), pool, bestIsa());
        inPlace.matVec(x.data(), actual.data(), pool, bestIsa());
        EXPECT_EQ(std::vector<float>(actual.begin(), actual.begin() + kRows),
                  std::vector<float>(expected.begin(), expected.begin() + kRows))
            << "one vector";
        std::vector<float> rowCopy(kColumns), rowInPlace(kColumns);
        copy.row(kRows - 1, rowCopy.data(), bestIsa());
        inPlace.row(kRows - 1, rowInPlace.data(), bestIsa());
        EXPECT_EQ(rowInPlace, rowCopy);
    }
}

} // namespace
} // namespace kelvor::toolkit
