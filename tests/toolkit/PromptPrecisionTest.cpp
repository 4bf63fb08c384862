#include "support/TempDirectory.h"
#include "support/models/TinyHybridModel.h"
#include "support/models/TinyModel.h"
#include "toolkit/LanguageModel.h"
#include "toolkit/Linear.h"
#include "toolkit/WeightStore.h"
#include "toolkit/kernels/int8/Int8MatMul.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

// The int8 prompt path against the exact fp32 path: each product alone at a full-size model's
// shapes, then whole models over a prompt and the greedy answer that follows it; and int8
// decoding against exact decoding, on every int8 kernel set the processor has.

namespace kelvor::toolkit {
namespace {

using testing::TinyHybridBuilder;
using testing::TinyHybridSpec;
using testing::TinyModelBuilder;
using testing::TinyModelSpec;
using testing::TinyQuant;

// Largest difference from the expected values, as a share of their range.
double rangeError(std::span<const float> actual, std::span<const float> expected) {
    EXPECT_EQ(actual.size(), expected.size());
    const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        worst = std::max(worst, std::fabs(double(actual[i]) - expected[i]));
    }
    return worst / std::max(1e-12, double(*high) - *low);
}

// --- Each product alone ---

enum class InputKind {
    normed,  // a normalised hidden state: unit RMS, with a few channels far larger (real models have them)
    swiglu,  // silu(gate) * up of such rows: the heavy-tailed input of a down projection
    gaussian // a gated read-out
};

struct ProductCase {
    const char* name;
    std::size_t out;
    std::size_t in;
    InputKind input;
    int groupSize = 64;
};

void PrintTo(const ProductCase& productCase, std::ostream* out) {
    *out << productCase.name;
}

std::vector<float> inputRows(InputKind kind, std::size_t rows, std::size_t cols, std::mt19937& random) {
    std::normal_distribution<float> normal;
    std::vector<float> x(rows * cols);
    for (auto& v : x) {
        v = normal(random);
    }
    if (kind == InputKind::normed) {
        for (std::size_t r = 0; r < rows; ++r) {
            x[r * cols + 3] = 40.0f;
            x[r * cols + cols / 2 + 7] = -25.0f;
        }
    } else if (kind == InputKind::swiglu) {
        for (auto& v : x) {
            const float gate = 2.0f * normal(random);
            v *= gate / (1.0f + std::exp(-gate));
        }
    }
    return x;
}

// A 4-bit matrix of random codes with bf16 scales and biases, held by the store.
void addRandomMatrix(WeightStore& store, const std::string& module, std::size_t rows, std::size_t cols,
                     int groupSize, std::mt19937& random) {
    std::vector<std::byte> words(rows * cols / 2);
    for (std::size_t i = 0; i < words.size(); i += 4) {
        const auto word = static_cast<std::uint32_t>(random());
        std::memcpy(words.data() + i, &word, 4);
    }
    store.addOwned(module + ".weight", DType::U32, {rows, cols / 8}, std::move(words));
    const std::size_t groups = rows * cols / static_cast<std::size_t>(groupSize);
    const float range = 1.0f / std::sqrt(static_cast<float>(cols));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const char* part : {"scales", "biases"}) {
        std::vector<std::byte> values(groups * 2);
        for (std::size_t g = 0; g < groups; ++g) {
            const float value = std::string(part) == "scales" ? (0.5f + unit(random)) * 2.0f * range / 15.0f
                                                              : -range * (0.75f + 0.5f * unit(random));
            const std::uint16_t bits = floatToBf16(value);
            std::memcpy(values.data() + g * 2, &bits, 2);
        }
        store.addOwned(module + "." + part, DType::BF16, {rows, cols / static_cast<std::size_t>(groupSize)},
                       std::move(values));
    }
}

class ProductPrecision : public ::testing::TestWithParam<ProductCase> {};

// One int8 pass rounds the input per block to 8 bits; the second adds what that left. Both are
// recorded (range_error_one_pass, range_error_two_passes) to show where the error comes from.
TEST_P(ProductPrecision, TwoPassesOfTheInputMatchTheExactProduct) {
    if (int8KernelIsas().empty()) {
        GTEST_SKIP() << "no int8 kernels here";
    }
    const auto& c = GetParam();
    std::mt19937 random(17);
    WeightStore store;
    addRandomMatrix(store, "w", c.out, c.in, c.groupSize, random);
    QuantizationConfig quantization;
    quantization.defaults = QuantSpec{4, c.groupSize};
    auto linear = Linear::load(store, "w", c.out, c.in, quantization);
    constexpr std::size_t kTokens = 12;
    const auto x = inputRows(c.input, kTokens, c.in, random);
    ThreadPool pool(3);
    std::vector<float> exact(kTokens * c.out), onePass(exact.size()), twoPasses(exact.size());
    linear.matMul(x.data(), kTokens, exact.data(), pool, bestIsa(), false);
    for (const Isa isa : int8KernelIsas()) {
        SCOPED_TRACE(isaName(isa));
        linear.setFinePromptInput(false);
        linear.matMul(x.data(), kTokens, onePass.data(), pool, isa, true);
        linear.setFinePromptInput(true);
        linear.matMul(x.data(), kTokens, twoPasses.data(), pool, isa, true);
        const double coarse = rangeError(onePass, exact);
        const double fine = rangeError(twoPasses, exact);
        RecordProperty(std::string("range_error_one_pass_") + isaName(isa), std::to_string(coarse));
        RecordProperty(std::string("range_error_two_passes_") + isaName(isa), std::to_string(fine));
        // One pass: the rounding the models amplify (about 0.5-2 % of the range here).
        EXPECT_LT(coarse, 0.03);
        EXPECT_LT(fine, 1e-3);
        EXPECT_LT(fine, coarse / 20);
    }
}

// The products of one Qwen3.5-9B layer of each kind (hidden 4096; DeltaNet with 16 key and 32
// value heads of 128, attention with 16 query and 4 key-value heads of 256, MLP 12,288 wide).
INSTANTIATE_TEST_SUITE_P(FullSizeShapes, ProductPrecision,
                         ::testing::Values(ProductCase{"DeltaNetQkv", 8192, 4096, InputKind::normed},
                                           ProductCase{"DeltaNetDecay", 32, 4096, InputKind::normed},
                                           ProductCase{"DeltaNetOutput", 4096, 4096, InputKind::gaussian},
                                           ProductCase{"AttentionQueryGate", 8192, 4096, InputKind::normed},
                                           ProductCase{"MlpGate", 12288, 4096, InputKind::normed},
                                           ProductCase{"MlpDown", 4096, 12288, InputKind::swiglu},
                                           ProductCase{"MlpDownGroups32", 4096, 12288, InputKind::swiglu, 32},
                                           ProductCase{"MlpDownGroups128", 4096, 12288, InputKind::swiglu,
                                                       128}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Whole models ---

struct PrecisionCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> write;
    std::size_t vocab;
    bool routedChoice = false; // experts chosen per token
};

void PrintTo(const PrecisionCase& modelCase, std::ostream* out) {
    *out << modelCase.name;
}

PrecisionCase hybrid(const char* name, TinyHybridSpec spec) {
    return {name, [spec](const auto& folder) { TinyHybridBuilder(spec).write(folder); }, spec.vocab};
}

std::vector<PrecisionCase> precisionCases() {
    std::vector<PrecisionCase> cases;
    TinyModelSpec qwen3;
    cases.push_back(
        {"Qwen3", [qwen3](const auto& folder) { TinyModelBuilder(qwen3).write(folder); }, qwen3.vocab});
    cases.push_back(hybrid("Dense4Bit", TinyHybridSpec{}));
    TinyHybridSpec otherSeed;
    otherSeed.seed = 13;
    cases.push_back(hybrid("Dense4BitOtherWeights", otherSeed));
    TinyHybridSpec three;
    three.quant = TinyQuant{3, 32};
    three.seed = 12;
    cases.push_back(hybrid("Dense3Bit", three));
    TinyHybridSpec eight;
    eight.quant = TinyQuant{8, 32};
    eight.tied = true;
    cases.push_back(hybrid("Dense8BitTied", eight));
    TinyHybridSpec groups;
    groups.quant = TinyQuant{4, 64};
    groups.intermediate = 128;
    cases.push_back(hybrid("Dense4BitGroups64", groups));
    TinyHybridSpec deep;
    deep.layerTypes = {"linear_attention", "linear_attention", "linear_attention", "full_attention",
                       "linear_attention", "linear_attention", "linear_attention", "full_attention"};
    deep.seed = 13;
    cases.push_back(hybrid("Dense8Layers", deep));
    TinyHybridSpec experts;
    experts.experts = 8;
    experts.perToken = 2;
    cases.push_back(hybrid("Experts", experts));
    cases.back().routedChoice = true;
    // The 9B's heads (DeltaNet 16 key and 32 value heads of 128, attention 16/4 heads of 256) on
    // a narrower hidden state, one layer of each kind.
    TinyHybridSpec large;
    large.hidden = 1024;
    large.intermediate = 3072;
    large.vocab = 512;
    large.heads = 16;
    large.kvHeads = 4;
    large.headDim = 256;
    large.keyHeads = 16;
    large.valueHeads = 32;
    large.keyDim = 128;
    large.valueDim = 128;
    large.quant = TinyQuant{4, 64};
    large.layerTypes = {"linear_attention", "full_attention"};
    large.extras = false;
    large.wordCodes = true;
    cases.push_back(hybrid("LargeHeads", large));
    return cases;
}

LoadOptions optionsOf(bool int8Prompt, Isa isa = bestIsa()) {
    LoadOptions options;
    options.pool = std::make_shared<ThreadPool>(3);
    options.isa = isa;
    options.int8Prefill = int8Prompt;
    // Both decode exactly, so the answers differ only by what the prompt left in the caches.
    options.int8Decode = false;
    options.kvStorage = KVCacheStorage::f32;
    return options;
}

std::int32_t argmax(std::span<const float> logits) {
    return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

// The lead of the largest logit over the next, as a share of the logits' range: under about 1 %
// the greedy choice is a coin toss at any precision.
double topMargin(std::span<const float> logits) {
    std::vector<float> sorted(logits.begin(), logits.end());
    std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
    const double low = *std::min_element(logits.begin(), logits.end());
    return (double(sorted[0]) - sorted[1]) / std::max(1e-12, double(sorted[0]) - low);
}

class PromptPrecision : public ::testing::TestWithParam<PrecisionCase> {
protected:
    kelvor::testing::TempDirectory dir_;
};

TEST_P(PromptPrecision, KeepsTheLogitsAndTheGreedyAnswerOfTheExactPath) {
    if (int8KernelIsas().empty()) {
        GTEST_SKIP() << "no int8 kernels here";
    }
    const auto& c = GetParam();
    c.write(dir_.path());
    const auto exact = loadLanguageModel(dir_.path(), optionsOf(false));
    std::vector<std::int32_t> prompt(12);
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        prompt[i] = static_cast<std::int32_t>((i * 37 + 11) % c.vocab);
    }
    ForwardOptions all;
    all.allLogits = true;
    auto exactCache = exact->makeCache();
    const auto expected = exact->forward(prompt, exactCache, all).logits;
    for (const Isa isa : int8KernelIsas()) {
        SCOPED_TRACE(isaName(isa));
        const auto quick = loadLanguageModel(dir_.path(), optionsOf(true, isa));
        auto quickCache = quick->makeCache();
        const auto approximate = quick->forward(prompt, quickCache, all).logits;
        ASSERT_EQ(approximate.size(), prompt.size() * c.vocab);
        double worst = 0.0;
        for (std::size_t t = 0; t < prompt.size(); ++t) {
            const auto at = t * c.vocab;
            worst = std::max(worst, rangeError(std::span(approximate).subspan(at, c.vocab),
                                               std::span(expected).subspan(at, c.vocab)));
        }
        RecordProperty(std::string("range_error_") + isaName(isa), std::to_string(worst));
        EXPECT_LT(worst, 0.02);
        // Four greedy steps from each path's own caches.
        auto exactCacheCopy = exact->makeCache();
        exact->forward(prompt, exactCacheCopy);
        auto quickToken = argmax(std::span(approximate).last(c.vocab));
        auto exactToken = argmax(std::span(expected).last(c.vocab));
        for (int step = 0; step < 4; ++step) {
            ASSERT_EQ(quickToken, exactToken) << "step " << step;
            const std::int32_t token[] = {quickToken};
            quickToken = argmax(quick->forward(token, quickCache).logits);
            exactToken = argmax(exact->forward(token, exactCacheCopy).logits);
        }
    }
}

// Decoding in int8 (from tiles, and from the file's layout as when tiles would not fit) after an
// exact prompt: every step's logits stay within 5 % of the exact path's range, and the greedy
// answer is the same.
TEST_P(PromptPrecision, Int8DecodingKeepsTheLogitsAndTheGreedyAnswerOfTheExactPath) {
    if (int8KernelIsas().empty()) {
        GTEST_SKIP() << "no int8 kernels here";
    }
    const auto& c = GetParam();
    if (c.routedChoice) {
        GTEST_SKIP() << "a near tie in the routing picks another expert at any precision";
    }
    c.write(dir_.path());
    const auto exact = loadLanguageModel(dir_.path(), optionsOf(false));
    std::vector<std::int32_t> prompt(8);
    for (std::size_t i = 0; i < prompt.size(); ++i) {
        prompt[i] = static_cast<std::int32_t>((i * 41 + 5) % c.vocab);
    }
    for (const Isa isa : int8KernelIsas()) {
        for (const std::uint64_t tileLimit : {std::uint64_t{0}, std::uint64_t{1}}) {
            SCOPED_TRACE(std::string(isaName(isa)) + (tileLimit == 0 ? " tiles" : " file layout"));
            LoadOptions options = optionsOf(false, isa);
            options.int8Decode = true;
            options.decodeTileLimitBytes = tileLimit;
            const auto quick = loadLanguageModel(dir_.path(), options);
            auto quickCache = quick->makeCache();
            auto exactCache = exact->makeCache();
            auto quickLogits = quick->forward(prompt, quickCache).logits;
            auto exactLogits = exact->forward(prompt, exactCache).logits;
            for (int step = 0; step < 6; ++step) {
                // Both paths take the exact path's token, so each step compares like with like.
                const auto token = argmax(exactLogits);
                if (topMargin(exactLogits) > 0.01) {
                    EXPECT_EQ(argmax(quickLogits), token) << "step " << step;
                }
                const std::int32_t next[] = {token};
                quickLogits = quick->forward(next, quickCache).logits;
                exactLogits = exact->forward(next, exactCache).logits;
                EXPECT_LT(rangeError(quickLogits, exactLogits), 0.05) << "step " << step;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, PromptPrecision, ::testing::ValuesIn(precisionCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvor::toolkit
