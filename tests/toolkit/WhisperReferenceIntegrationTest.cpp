#include "WhisperReferenceScript.h"
#include "support/TempDirectory.h"
#include "support/TestHelpers.h"
#include "toolkit/whisper/LogMel.h"
#include "toolkit/whisper/SyntheticWhisper.h"
#include "toolkit/whisper/WhisperDecoding.h"
#include "toolkit/whisper/WhisperPipeline.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>

namespace kelvor::toolkit::whisper {
namespace {

std::vector<float> readFloats(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// Five seconds of a gliding tone over a chord, with some noise.
std::vector<float> testSignal() {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> samples(5 * kSampleRate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        samples[i] =
            static_cast<float>(0.2 * std::sin(2 * M_PI * (200 + 300 * t) * t) +
                               0.1 * std::sin(2 * M_PI * 440 * t) + 0.05 * std::sin(2 * M_PI * 3000 * t)) +
            noise(random);
    }
    return samples;
}

class WhisperReference : public ::testing::TestWithParam<bool> {};

TEST_P(WhisperReference, FrontEndEncoderAndGreedyDecodeMatchNumPy) {
    const testing::TempDirectory dir;
    auto config = tinyWhisperConfig(GetParam());
    const auto folder = dir.path() / "model";
    config = writeSyntheticWhisperFolder(folder, config, 11, 260, {"en", "de", "fr"});
    const auto samples = testSignal();
    {
        std::ofstream out(dir.path() / "samples.f32", std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * 4));
        std::ofstream(dir.path() / "reference.py") << testing::kWhisperReferenceScript;
    }
    constexpr std::size_t sampleLength = 24;
    const auto out = dir.path() / "out.json";
    const std::string command = "/usr/bin/python3 '" + (dir.path() / "reference.py").string() + "' '" +
                                folder.string() + "' '" + (dir.path() / "samples.f32").string() + "' '" +
                                out.string() + "' " + std::to_string(sampleLength);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto expected = nlohmann::json::parse(std::ifstream(out));

    const auto mel = logMelSpectrogram(samples, config.melCount, kWindowSamples);
    ASSERT_EQ(mel.frames, kWindowFrames + samples.size() / kHopLength);
    const auto window = melWindow(mel, 0);
    const auto referenceMel = readFloats(out.string() + ".mel");
    ASSERT_EQ(window.size(), referenceMel.size());
    EXPECT_LT(kelvor::testing::relativeError(window, referenceMel), 1e-4);

    WhisperLoadOptions options;
    options.int8Activations = false;
    options.int8Decode = false;
    const auto pipeline = WhisperPipeline::loadFolder(folder, options);
    const auto features = pipeline->model().encode(window);
    EXPECT_LT(kelvor::testing::relativeError(features, readFloats(out.string() + ".features")), 1e-3);

    const auto encoder = makeWindowEncoder(pipeline->model());
    const auto decoder = encoder->encode(window);
    DecodingOptions decoding;
    decoding.sampleLength = sampleLength;
    std::mt19937 random(0);
    const auto result = decodeWindow(*decoder, pipeline->vocabulary(), decoding, 0.0f, random);
    EXPECT_EQ(result.language, expected["language"].get<std::int32_t>());
    EXPECT_EQ(result.tokens, expected["tokens"].get<std::vector<std::int32_t>>());
    EXPECT_NEAR(result.noSpeechProb, expected["noSpeechProb"].get<double>(), 1e-4);
    EXPECT_NEAR(result.averageLogProb, expected["averageLogProb"].get<double>(), 1e-3);
    EXPECT_NEAR(result.firstTokenLogProb, expected["firstTokenLogProb"].get<double>(), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Weights, WhisperReference, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FourBit" : "Float16"; });

} // namespace
} // namespace kelvor::toolkit::whisper
