#include "toolkit/vision/VisionLanguageModel.h"

#include "support/TempDirectory.h"
#include "support/TestHelpers.h"
#include "support/models/TinyVisionModel.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/vision/MultimodalPositions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

// Checks the vision tower and the multimodal text side against qwen3vl_reference.py, a float64 NumPy
// forward pass of our own that reads the same files.

namespace kelvor::toolkit {
namespace {

using testing::TinyVisionBuilder;
using testing::TinyVisionSpec;

constexpr std::int32_t kStart = 75;
constexpr std::int32_t kEnd = 76;
constexpr std::int32_t kPad = 77;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

RgbImage randomImage(std::size_t width, std::size_t height, std::uint32_t seed) {
    RgbImage image{width, height, std::vector<std::uint8_t>(width * height * 3)};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 255);
    for (auto& pixel : image.pixels) {
        pixel = static_cast<std::uint8_t>(value(random));
    }
    return image;
}

template <typename T> std::vector<T> readArray(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

LoadOptions exactOptions() {
    LoadOptions options;
    options.pool = std::make_shared<ThreadPool>(3);
    options.int8Prefill = false;
    options.int8Decode = false;
    options.kvStorage = KVCacheStorage::f32;
    return options;
}

// The reference script's image form: width and height as two little-endian uint32, then RGB bytes.
void writeImageFile(const std::filesystem::path& file, const RgbImage& image) {
    std::ofstream out(file, std::ios::binary);
    const std::uint32_t size[] = {static_cast<std::uint32_t>(image.width),
                                  static_cast<std::uint32_t>(image.height)};
    out.write(reinterpret_cast<const char*>(size), sizeof(size));
    out.write(reinterpret_cast<const char*>(image.pixels.data()),
              static_cast<std::streamsize>(image.pixels.size()));
}

RgbImage readImageFile(const std::filesystem::path& file) {
    const auto bytes = readArray<std::uint8_t>(file);
    RgbImage image;
    if (bytes.size() < 8) {
        return image;
    }
    std::uint32_t size[2];
    std::memcpy(size, bytes.data(), sizeof(size));
    image.width = size[0];
    image.height = size[1];
    image.pixels.assign(bytes.begin() + 8, bytes.end());
    return image;
}

// Runs qwen3vl_reference.py with `arguments` (each quoted); its errors land in the test's failure.
void runReferenceScript(const std::vector<std::string>& arguments, const std::filesystem::path& errors) {
    const auto script = std::filesystem::path(KELVOR_TESTS_SOURCE_DIR) / "toolkit" / "qwen3vl_reference.py";
    std::string command = "/usr/bin/python3 " + quoted(script.string());
    for (const auto& argument : arguments) {
        command += " " + quoted(argument);
    }
    command += " 2>" + quoted(errors.string());
    if (std::system(command.c_str()) != 0) {
        std::ifstream in(errors);
        ADD_FAILURE() << "the reference failed: " << std::string(std::istreambuf_iterator<char>(in), {});
    }
}

// The reference's outputs for a prompt over an image already at a size of whole merged blocks.
std::filesystem::path runReference(const std::filesystem::path& folder, const RgbImage& image,
                                   const std::vector<std::int32_t>& prompt, std::size_t greedy) {
    const auto imageFile = folder / "image.rgb";
    writeImageFile(imageFile, image);
    const auto output = folder / "reference";
    std::vector<std::string> arguments = {folder.string(), imageFile.string(), output.string(),
                                          std::to_string(greedy)};
    for (const auto token : prompt) {
        arguments.push_back(std::to_string(token));
    }
    runReferenceScript(arguments, folder / "reference-errors.txt");
    return output;
}

std::vector<std::int32_t> textImageText(std::size_t imageTokens) {
    std::vector<std::int32_t> prompt = {5, 9, 14, kStart};
    prompt.insert(prompt.end(), imageTokens, kPad);
    prompt.insert(prompt.end(), {kEnd, 12, 30, 41, 8});
    return prompt;
}

struct ReferenceCase {
    const char* name;
    bool quantizedTower;
    std::size_t width;
    std::size_t height;
};

void PrintTo(const ReferenceCase& c, std::ostream* out) {
    *out << c.name;
}

class VisionReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(VisionReferenceTest, TowerLogitsPositionsAndGreedyTokensMatchTheReference) {
    const auto& param = GetParam();
    kelvor::testing::TempDirectory dir;
    const auto folder = dir.path() / "model";
    TinyVisionSpec vision;
    vision.quantized = param.quantizedTower;
    TinyVisionBuilder(testing::tinyVisionTextSpec(), vision).write(folder);
    const auto model = VisionLanguageModel::load(folder, exactOptions());
    const auto image = randomImage(param.width, param.height, 3);

    VisionTrace trace;
    const auto patched = preprocessImage(image, model->visionConfig().preprocessing);
    ASSERT_EQ(patched.gridColumns * 4, param.width) << "the image is not resized";
    const auto features = model->tower().forward(patched, &trace);
    const auto prompt = textImageText(features.tokens());
    constexpr std::size_t kGreedy = 5;
    const auto reference = runReference(folder, image, prompt, kGreedy);

    EXPECT_LT(kelvor::testing::relativeError(patched.patches, readArray<float>(reference / "patches.f32")),
              1e-6)
        << "patch order";
    const std::pair<const char*, const std::vector<float>*> stages[] = {
        {"patch_embedding", &trace.patchEmbedding},
        {"with_positions", &trace.withPositions},
        {"rotary", &trace.rotaryAngles},
        {"block0", &trace.blockOutputs.at(0)},
        {"block1", &trace.blockOutputs.at(1)},
        {"block2", &trace.blockOutputs.at(2)},
        {"merged", &features.embeddings},
        {"deepstack0", &features.deepstack.at(0)},
        {"deepstack1", &features.deepstack.at(1)},
    };
    for (const auto& [name, values] : stages) {
        EXPECT_LT(kelvor::testing::relativeError(*values,
                                                 readArray<float>(reference / (std::string(name) + ".f32"))),
                  1e-4)
            << name;
    }

    const auto expectedPositions = readArray<std::int64_t>(reference / "positions.i64");
    const auto positions = multimodalPositions(prompt, kPad, features.gridRows, features.gridColumns);
    EXPECT_EQ(positions.positions, expectedPositions);

    auto cache = model->textModel()->makeCache();
    ForwardOptions all;
    all.allLogits = true;
    ForwardResult result;
    ASSERT_TRUE(model->prefill(prompt, &features, cache, all, result, 512).has_value());
    const std::size_t vocab = model->textModel()->config().vocabSize;
    const auto expectedLogits = readArray<float>(reference / "logits.f32");
    ASSERT_EQ(result.logits.size(), expectedLogits.size());
    for (std::size_t t = 0; t < prompt.size(); ++t) {
        const std::vector<float> row(result.logits.begin() + long(t * vocab),
                                     result.logits.begin() + long((t + 1) * vocab));
        const std::vector<float> expected(expectedLogits.begin() + long(t * vocab),
                                          expectedLogits.begin() + long((t + 1) * vocab));
        EXPECT_LT(kelvor::testing::relativeError(row, expected), 1e-4) << "position " << t;
    }

    GenerationSettings greedy;
    greedy.maxTokens = kGreedy;
    greedy.sampling.temperature = 0.0f;
    greedy.stopTokens = std::vector<std::int32_t>{};
    greedy.prefillStep = 3; // steps that cut through the image's tokens
    const auto generated = model->generate(prompt, features, greedy);
    const auto expectedTokens = readArray<std::int64_t>(reference / "greedy.i64");
    EXPECT_EQ(std::vector<std::int64_t>(generated.tokens.begin(), generated.tokens.end()), expectedTokens);
}

INSTANTIATE_TEST_SUITE_P(Towers, VisionReferenceTest,
                         ::testing::Values(ReferenceCase{"DenseBf16Wide", false, 24, 16},
                                           ReferenceCase{"Quantized4BitTall", true, 16, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VisionResizeReference, BicubicResamplingMatchesTheReferenceWithinOneLevel) {
    // Shrinking (the widened filter), enlarging, and one of each along the two axes; the reference
    // weighs in float64, the resampler in fixed point, so a value may land one level apart.
    const std::pair<std::size_t, std::size_t> sizes[][2] = {
        {{61, 47}, {32, 20}},
        {{13, 9}, {32, 24}},
        {{50, 12}, {32, 40}},
        {{1280, 2}, {96, 64}},
    };
    kelvor::testing::TempDirectory dir;
    std::vector<RgbImage> images;
    std::vector<std::string> arguments = {"--resize"};
    for (const auto& [from, to] : sizes) {
        images.push_back(
            randomImage(from.first, from.second, 20 + static_cast<std::uint32_t>(images.size())));
        const auto name = std::to_string(images.size());
        writeImageFile(dir.path() / (name + ".in"), images.back());
        arguments.insert(arguments.end(),
                         {(dir.path() / (name + ".in")).string(), std::to_string(to.first),
                          std::to_string(to.second), (dir.path() / (name + ".out")).string()});
    }
    runReferenceScript(arguments, dir.path() / "errors.txt");
    for (std::size_t k = 0; k < images.size(); ++k) {
        const auto& [from, to] = sizes[k];
        SCOPED_TRACE(std::to_string(from.first) + "x" + std::to_string(from.second) + " to " +
                     std::to_string(to.first) + "x" + std::to_string(to.second));
        const auto expected = readImageFile(dir.path() / (std::to_string(k + 1) + ".out"));
        const auto resized = resizeBicubic(images[k], to.first, to.second);
        ASSERT_EQ(expected.width, to.first);
        ASSERT_EQ(expected.height, to.second);
        ASSERT_EQ(resized.pixels.size(), expected.pixels.size());
        std::size_t apart = 0;
        for (std::size_t i = 0; i < resized.pixels.size(); ++i) {
            const int difference = std::abs(int(resized.pixels[i]) - int(expected.pixels[i]));
            ASSERT_LE(difference, 1) << "value " << i;
            apart += difference != 0 ? 1 : 0;
        }
        EXPECT_LT(apart * 100, resized.pixels.size()) << "more than 1 % one level apart";
    }
}

class VisionModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        TinyVisionBuilder(testing::tinyVisionTextSpec(), TinyVisionSpec{}).write(dir_.path() / "model");
        model_ = VisionLanguageModel::load(dir_.path() / "model", exactOptions());
    }
    kelvor::testing::TempDirectory dir_;
    std::shared_ptr<const VisionLanguageModel> model_;
};

TEST_F(VisionModelTest, TextOnlyInputKeepsThePlainPositions) {
    const std::vector<std::int32_t> prompt = {4, 8, 15, 16, 23, 42, 7};
    const auto positions = multimodalPositions(prompt, kPad, 0, 0);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        for (std::size_t t = 0; t < prompt.size(); ++t) {
            EXPECT_EQ(positions.positions[axis * prompt.size() + t], std::int64_t(t));
        }
    }
    EXPECT_EQ(positions.delta, 0);

    auto plainCache = model_->textModel()->makeCache();
    ForwardOptions all;
    all.allLogits = true;
    const auto plain = model_->textModel()->forward(prompt, plainCache, all);
    auto cache = model_->textModel()->makeCache();
    ForwardResult multimodal;
    ASSERT_EQ(model_->prefill(prompt, nullptr, cache, all, multimodal, 512), std::optional<std::int64_t>(0));
    EXPECT_EQ(multimodal.logits, plain.logits);
}

TEST_F(VisionModelTest, ImageTokensMustMatchTheMergedPatches) {
    const auto features = model_->encodeImage(randomImage(24, 16, 5));
    ASSERT_EQ(features.tokens(), 6u);
    ForwardResult result;
    const std::vector<std::vector<std::int32_t>> wrong = {
        textImageText(5),
        textImageText(7),
        [] {
            auto split = textImageText(3);
            split.insert(split.end(), {9, kPad, kPad, kPad});
            return split;
        }(),
    };
    for (const auto& prompt : wrong) {
        auto cache = model_->textModel()->makeCache();
        EXPECT_THROW((void)model_->prefill(prompt, &features, cache, {}, result, 512), ToolkitError);
        EXPECT_EQ(cache.length(), 0u) << "nothing is fed";
    }
    auto cache = model_->textModel()->makeCache();
    EXPECT_THROW((void)model_->prefill(textImageText(6), nullptr, cache, {}, result, 512), ToolkitError)
        << "image tokens without an image";
}

TEST_F(VisionModelTest, ACancelledPrefillFeedsNothingMore) {
    const auto features = model_->encodeImage(randomImage(24, 16, 5));
    std::stop_source stop;
    stop.request_stop();
    GenerationSettings settings;
    const auto result =
        model_->generate(textImageText(features.tokens()), features, settings, {}, stop.get_token());
    EXPECT_EQ(result.finish, FinishReason::cancelled);
    EXPECT_TRUE(result.tokens.empty());
}

TEST_F(VisionModelTest, AnImageReachesTheTowerWithinItsPixelCapAndAStopEndsThePass) {
    const auto image = randomImage(96, 64, 5);
    // The tiny preprocessor's own maximum is 4096 pixels; a cap of 1024 takes its rule further.
    ImagePreprocessing rule = model_->visionConfig().preprocessing;
    rule.maxPixels = 1024;
    const auto [width, height] = visionImageSize(96, 64, rule);
    EXPECT_EQ(std::pair(width, height), (std::pair<std::size_t, std::size_t>(32, 24)));
    const auto capped = model_->encodeImage(image, 1024, {});
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->gridColumns * rule.factor(), width);
    EXPECT_EQ(capped->gridRows * rule.factor(), height);
    EXPECT_EQ(capped->embeddings, model_->tower().forward(preprocessImage(image, rule)).embeddings);
    // A cap above the preprocessor's own maximum changes nothing.
    EXPECT_EQ(model_->encodeImage(image, std::int64_t{1} << 40, {})->embeddings,
              model_->encodeImage(image).embeddings);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(model_->encodeImage(image, 1024, stop.get_token()));
}

TEST(VisionTowerConvolution, AHandMadeWeightPinsTheAxisOrder) {
    // One weight of output 1 set at (time 1, y 2, x 3, channel 2): that output reads exactly the
    // patch value at (channel 2, time 1, y 2, x 3).
    kelvor::testing::TempDirectory dir;
    TinyVisionSpec vision;
    const std::size_t hidden = vision.hidden;
    std::vector<float> conv(hidden * 2 * 4 * 4 * 3, 0.0f);
    conv[1 * 96 + ((1 * 4 + 2) * 4 + 3) * 3 + 2] = 1.0f;
    vision.handMade["vision_tower.patch_embed.proj.weight"] = conv;
    vision.handMade["vision_tower.patch_embed.proj.bias"] = std::vector<float>(hidden, 0.0f);
    TinyVisionBuilder(testing::tinyVisionTextSpec(), vision).write(dir.path() / "model");
    const auto model = VisionLanguageModel::load(dir.path() / "model", exactOptions());
    // Time 0 and 1 repeat the frame, so the time axis is told apart by a frame of its own.
    PatchedImage patched;
    patched.gridRows = 2;
    patched.gridColumns = 2;
    patched.patches.resize(4 * 96);
    for (std::size_t i = 0; i < patched.patches.size(); ++i) {
        patched.patches[i] = static_cast<float>(i % 97) / 97.0f;
    }
    VisionTrace trace;
    (void)model->tower().forward(patched, &trace);
    for (std::size_t p = 0; p < 4; ++p) {
        for (std::size_t o = 0; o < hidden; ++o) {
            const float expected = o == 1 ? patched.patches[p * 96 + ((2 * 2 + 1) * 4 + 2) * 4 + 3] : 0.0f;
            EXPECT_FLOAT_EQ(trace.patchEmbedding[p * hidden + o], expected)
                << "patch " << p << " output " << o;
        }
    }
}

} // namespace
} // namespace kelvor::toolkit
