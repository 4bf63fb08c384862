#include "toolkit/kernels/int8/Int8MatMul.h"
#include "toolkit/whisper/SyntheticWhisper.h"
#include "toolkit/whisper/WhisperModel.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

// The decoder's int8 products (decode tiles) against its exact fp32 products, on random quantised
// models: the tiny one the speech tests use and a wider one with the real model's group size.

namespace kelvor::toolkit::whisper {
namespace {

struct DecoderCase {
    const char* name;
    std::size_t state;
    int groupSize;
};

void PrintTo(const DecoderCase& decoderCase, std::ostream* out) {
    *out << decoderCase.name;
}

// Largest difference from the expected values, as a share of their range.
double rangeError(const std::vector<float>& actual, const std::vector<float>& expected) {
    const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        worst = std::max(worst, std::fabs(double(actual[i]) - expected[i]));
    }
    return worst / std::max(1e-12, double(*high) - *low);
}

std::int32_t argmax(const std::vector<float>& logits) {
    return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

class WhisperInt8Decode : public ::testing::TestWithParam<DecoderCase> {};

// Fed the same tokens, the two decoders' logits stay within the language models' allowance (5 %
// of the range), and each picks the same greedy token at every step.
TEST_P(WhisperInt8Decode, StaysCloseToTheExactDecoder) {
    if (int8KernelIsas().empty()) {
        GTEST_SKIP() << "no int8 kernels here";
    }
    const auto& c = GetParam();
    auto config = tinyWhisperConfig(true);
    config.audioState = config.textState = c.state;
    config.audioLayers = 1;
    config.vocabularySize = 700;
    config.quantization.defaults = QuantSpec{4, c.groupSize};
    WhisperLoadOptions options;
    options.pool = std::make_shared<ThreadPool>(2);
    options.int8Activations = false;
    options.int8Decode = false;
    const WhisperModel exact(config, randomWhisperWeights(config, 9), options);
    for (const Isa isa : int8KernelIsas()) {
        SCOPED_TRACE(isaName(isa));
        options.int8Decode = true;
        options.isa = isa;
        const WhisperModel quick(config, randomWhisperWeights(config, 9), options);

        std::mt19937 random(4);
        std::normal_distribution<float> normal;
        std::vector<float> audio(config.audioContext * config.audioState);
        for (auto& v : audio) {
            v = normal(random);
        }
        auto exactState = exact.startDecoding(audio);
        auto quickState = quick.startDecoding(audio);
        std::vector<float> expected, approximate;
        // A prompt of several tokens (exact products read from the tiles, then the int8 head), then one
        // token at a time.
        const std::vector<std::int32_t> prompt = {5, 77, 300, 12};
        exact.decode(exactState, prompt, expected);
        quick.decode(quickState, prompt, approximate);
        double worst = rangeError(approximate, expected);
        EXPECT_LT(worst, 0.05) << "prompt";
        for (int step = 0; step < 12; ++step) {
            const std::int32_t token[] = {argmax(expected)};
            ASSERT_EQ(argmax(approximate), token[0]) << "step " << step;
            exact.decode(exactState, token, expected);
            quick.decode(quickState, token, approximate);
            const double error = rangeError(approximate, expected);
            EXPECT_LT(error, 0.05) << "step " << step;
            worst = std::max(worst, error);
        }
        RecordProperty("range_error", std::to_string(worst));
        // Identical logits would mean the option was ignored.
        EXPECT_GT(worst, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WhisperInt8Decode,
                         ::testing::Values(DecoderCase{"Tiny", 64, 32}, DecoderCase{"Wider", 384, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvor::toolkit::whisper
