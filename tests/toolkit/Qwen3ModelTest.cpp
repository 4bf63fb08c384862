#include "runtime/CancelledError.h"
#include "support/TempDirectory.h"
#include "support/TestHelpers.h"
#include "support/models/TinyModel.h"
#include "toolkit/Generation.h"
#include "toolkit/LanguageModel.h"
#include "toolkit/SafetensorsFile.h"
#include "toolkit/SafetensorsWriter.h"
#include "toolkit/Session.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/kernels/Int8MatMul.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace kelvor::toolkit {
namespace {

using testing::TinyModelBuilder;
using testing::TinyModelSpec;
using testing::TinyQuant;

std::vector<std::int32_t> promptOf(std::size_t length, std::size_t vocab) {
    std::vector<std::int32_t> tokens(length);
    for (std::size_t i = 0; i < length; ++i) {
        tokens[i] = static_cast<std::int32_t>((i * 37 + 11) % vocab);
    }
    return tokens;
}

struct ModelCase {
    const char* name;
    TinyModelSpec spec;
    Isa isa;
    int shards = 1;
    // int8 activations (prompt and decode) trade a little exactness for speed; their tolerance against
    // fp32 is looser.
    bool int8Prefill = false;
    double tolerance = 2e-5;
    // Exact comparisons need the exact cache.
    KVCacheStorage kvStorage = KVCacheStorage::f32;
};

void PrintTo(const ModelCase& modelCase, std::ostream* out) {
    *out << modelCase.name;
}

TinyModelSpec mixedSpec() {
    TinyModelSpec spec;
    spec.quant = TinyQuant{4, 64};
    spec.intermediate = 128;
    spec.tied = false;
    spec.scaleType = DType::F16;
    spec.overrides["model.embed_tokens"] = TinyQuant{6, 32};
    spec.overrides["model.layers.0.mlp.down_proj"] = TinyQuant{8, 32};
    spec.overrides["model.layers.1.self_attn.k_proj"] = TinyQuant{3, 32};
    spec.overrides["model.layers.1.mlp.up_proj"] = TinyQuant{2, 32};
    spec.overrides["model.layers.1.mlp.gate_proj"] = TinyQuant{5, 32};
    spec.overrides["lm_head"] = std::nullopt;
    return spec;
}

TinyModelSpec denseSpec() {
    TinyModelSpec spec;
    spec.quant.reset();
    spec.denseType = DType::F32;
    return spec;
}

// Head size 64: one 4-bit cache group per head vector.
TinyModelSpec wideHeadSpec() {
    TinyModelSpec spec;
    spec.hidden = 128;
    spec.heads = 2;
    spec.kvHeads = 1;
    spec.headDim = 64;
    return spec;
}

TinyModelSpec wideSpec() {
    TinyModelSpec spec;
    spec.hidden = 128;
    spec.heads = 4;
    spec.kvHeads = 1;
    spec.headDim = 32;
    spec.intermediate = 256;
    spec.quant = TinyQuant{4, 128};
    spec.scaleType = DType::F32;
    return spec;
}

std::vector<ModelCase> modelCases() {
    std::vector<ModelCase> cases = {
        {"fourBitGeneric", TinyModelSpec{}, Isa::Generic},
        {"fourBitAvx2", TinyModelSpec{}, Isa::Avx2},
        {"fourBitAvx512", TinyModelSpec{}, Isa::Avx512},
        {"mixedGeneric", mixedSpec(), Isa::Generic},
        {"mixedAvx2", mixedSpec(), Isa::Avx2},
        {"mixedAvx512", mixedSpec(), Isa::Avx512, 3},
        {"dense", denseSpec(), bestIsa()},
        {"wideGroups", wideSpec(), bestIsa(), 2},
        // Measured against the fp32 reference: 0.3 % (4-bit) and 1.0 % (mixed, with 2- and 3-bit
        // layers) of the largest logit.
        {"int8Prefill", TinyModelSpec{}, Isa::Avx512, 1, true, 2e-2},
        {"int8PrefillMixed", mixedSpec(), Isa::Avx512, 1, true, 2e-2},
        // Measured: 0.04 % (bf16 cache) and 2.5 % (4-bit cache) of the largest logit.
        {"bf16Cache", TinyModelSpec{}, bestIsa(), 1, false, 2e-3, KVCacheStorage::bf16},
        {"q4Cache", wideHeadSpec(), bestIsa(), 1, false, 5e-2, KVCacheStorage::q4},
    };
    return cases;
}

class ModelForward : public ::testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override {
        if (!isaSupported(GetParam().isa) || (GetParam().int8Prefill && !int8MatMulSupported())) {
            GTEST_SKIP() << "processor lacks the instructions of this path";
        }
        builder_.emplace(GetParam().spec);
        builder_->write(dir_.path(), GetParam().shards);
        LoadOptions options;
        options.pool = std::make_shared<ThreadPool>(3);
        options.isa = GetParam().isa;
        options.int8Prefill = GetParam().int8Prefill;
        options.int8Decode = GetParam().int8Prefill;
        options.kvStorage = GetParam().kvStorage;
        model_ = loadLanguageModel(dir_.path(), options);
    }

    kelvor::testing::TempDirectory dir_;
    std::optional<TinyModelBuilder> builder_;
    std::shared_ptr<const LanguageModel> model_;
};

TEST_P(ModelForward, MatchesTheReferenceForwardAtEveryPosition) {
    const auto tokens = promptOf(70, GetParam().spec.vocab); // more than one attention block of queries
    const auto expected = testing::referenceForward(builder_->spec(), builder_->weights(), tokens);
    auto cache = model_->makeCache();
    ForwardOptions options;
    options.allLogits = true;
    const auto actual = model_->forward(tokens, cache, options).logits;
    EXPECT_LT(kelvor::testing::relativeError(actual, expected), GetParam().tolerance);
    EXPECT_EQ(cache.length(), tokens.size());
}

TEST_P(ModelForward, TokenByTokenDecodingGivesTheFullForwardLogits) {
    const auto tokens = promptOf(20, GetParam().spec.vocab);
    auto full = model_->makeCache();
    ForwardOptions all;
    all.allLogits = true;
    const auto expected = model_->forward(tokens, full, all).logits;
    const std::size_t vocab = GetParam().spec.vocab;

    Session session(model_);
    // A prefill of the first half, then one token at a time.
    auto logits = session.append(std::span(tokens).first(10), 4);
    for (std::size_t t = 9;; ++t) {
        const std::vector<float> want(expected.begin() + long(t * vocab),
                                      expected.begin() + long((t + 1) * vocab));
        EXPECT_LT(kelvor::testing::relativeError(logits, want), GetParam().tolerance) << "position " << t;
        if (t + 1 == tokens.size()) {
            break;
        }
        logits = session.append(std::span(tokens).subspan(t + 1, 1));
    }
    EXPECT_EQ(session.length(), tokens.size());
}

TEST_P(ModelForward, TruncatedAndExtendedCacheEqualsAFreshOne) {
    auto tokens = promptOf(24, GetParam().spec.vocab);
    Session reused(model_);
    reused.append(tokens);
    reused.truncate(9);
    tokens[9] = (tokens[9] + 1) % static_cast<std::int32_t>(GetParam().spec.vocab);
    const auto extended = reused.append(std::span(tokens).subspan(9));

    Session fresh(model_);
    const auto expected = fresh.append(tokens);
    // Rounding to int8 magnifies the last-bit differences of a different blocking of the same rows.
    EXPECT_LT(kelvor::testing::relativeError(extended, expected),
              GetParam().int8Prefill ? GetParam().tolerance : 1e-6);
    EXPECT_EQ(reused.cache().length(), 24u);
}

INSTANTIATE_TEST_SUITE_P(Toolkit, ModelForward, ::testing::ValuesIn(modelCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class TinyModel : public ::testing::Test {
protected:
    std::shared_ptr<const LanguageModel> load(TinyModelSpec spec = {}) {
        TinyModelBuilder builder(std::move(spec));
        builder.write(dir_.path());
        LoadOptions options;
        options.pool = std::make_shared<ThreadPool>(2);
        return loadLanguageModel(dir_.path(), options);
    }

    void rewriteConfig(const std::function<void(nlohmann::json&)>& edit) {
        std::ifstream in(dir_.path() / "config.json");
        auto config = nlohmann::json::parse(in);
        edit(config);
        std::ofstream(dir_.path() / "config.json") << config.dump();
    }

    kelvor::testing::TempDirectory dir_;
};

TEST_F(TinyModel, ReadsStopTokensAndSamplingDefaultsFromTheConfigs) {
    TinyModelSpec spec;
    spec.eos = nlohmann::json::array({2, 5});
    const auto model = load(spec);
    EXPECT_EQ(model->config().eosTokenIds, (std::vector<std::int32_t>{2, 5, 3}));
    EXPECT_FLOAT_EQ(*model->config().generation.temperature, 0.6f);
    EXPECT_EQ(model->config().eosToken, "<|im_end|>");
    EXPECT_EQ(model->config().padToken, "<|endoftext|>");
}

TEST_F(TinyModel, RefusesAnUnknownModelType) {
    load();
    rewriteConfig([](auto& config) { config["model_type"] = "llama4"; });
    try {
        (void)loadLanguageModel(dir_.path());
        FAIL() << "loaded an unknown architecture";
    } catch (const ToolkitError& error) {
        EXPECT_NE(std::string(error.what()).find("model type 'llama4' is not supported"), std::string::npos);
    }
}

TEST_F(TinyModel, RefusesWeightsThatDoNotMatchTheConfig) {
    load();
    rewriteConfig([](auto& config) { config["intermediate_size"] = 128; });
    EXPECT_THROW((void)loadLanguageModel(dir_.path()), ToolkitError);
    rewriteConfig([](auto& config) {
        config["intermediate_size"] = 96;
        config["quantization"]["bits"] = 8;
    });
    EXPECT_THROW((void)loadLanguageModel(dir_.path()), ToolkitError);
}

TEST_F(TinyModel, ReadsTheTextModelOfAQwen3VlConversion) {
    TinyModelSpec spec;
    spec.tied = false;
    const auto plain = load(spec);
    // The same weights as a multimodal conversion writes them: language-model prefixes, a vision
    // tower, and the dimensions nested in text_config.
    kelvor::testing::TempDirectory vl;
    {
        SafetensorsFile original(dir_.path() / "model.safetensors");
        SafetensorsWriter writer;
        for (const auto& [name, view] : original.tensors()) {
            writer.add("language_model." + name, view.dtype, view.shape, view.bytes);
        }
        writer.addF32("vision_tower.patch_embed.proj.weight", {4}, std::vector<float>{1, 2, 3, 4});
        writer.write(vl.path() / "model.safetensors");
        std::ifstream in(dir_.path() / "config.json");
        auto text = nlohmann::json::parse(in);
        text["model_type"] = "qwen3_vl_text";
        text.erase("rope_scaling");
        text["rope_scaling"] = {
            {"rope_type", "default"}, {"mrope_section", {4, 2, 2}}, {"mrope_interleaved", true}};
        nlohmann::json config = {
            {"model_type", "qwen3_vl"}, {"text_config", text}, {"vision_config", {{"depth", 1}}}};
        if (text.contains("quantization")) {
            config["quantization"] = text["quantization"];
        }
        std::ofstream(vl.path() / "config.json") << config.dump();
    }
    LoadOptions options;
    options.pool = std::make_shared<ThreadPool>(2);
    const auto converted = loadLanguageModel(vl.path(), options);
    const auto tokens = promptOf(7, 80);
    auto first = plain->makeCache();
    auto second = converted->makeCache();
    EXPECT_EQ(converted->forward(tokens, second).logits, plain->forward(tokens, first).logits);
}

TEST_F(TinyModel, RefusesTokensOutsideTheVocabularyAndKeepsTheSessionIntact) {
    Session session(load());
    const std::vector<std::int32_t> good{1, 2, 3};
    session.append(good);
    const std::vector<std::int32_t> bad{4, 80};
    EXPECT_THROW(session.append(bad), ToolkitError);
    EXPECT_EQ(session.length(), 3u);
    EXPECT_EQ(session.cache().length(), 3u);
}

TEST_F(TinyModel, SessionKeepsItsModelAlive) {
    auto model = load();
    std::weak_ptr<const LanguageModel> watch = model;
    Session session(std::move(model));
    const std::vector<std::int32_t> tokens{5, 6, 7};
    session.append(tokens);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(session.append(std::vector<std::int32_t>{8}).size(), 80u);
}

TEST_F(TinyModel, EmbeddingIsTheNormalisedMeanOfEveryPosition) {
    const auto model = load();
    // Longer than one 512-token step, so the mean spans several forward calls.
    const auto tokens = promptOf(600, 80);
    const auto vector = embedTokens(*model, tokens);
    ASSERT_EQ(vector.size(), 64u);
    double norm = 0.0;
    for (const float v : vector) {
        norm += double(v) * v;
    }
    EXPECT_NEAR(norm, 1.0, 1e-5);
    EXPECT_EQ(embedTokens(*model, tokens), vector);
    EXPECT_NE(embedTokens(*model, promptOf(8, 80)), vector);

    // The same as one pass over all positions: mean, then division by its L2 norm plus 1e-8.
    auto cache = model->makeCache();
    ForwardOptions options;
    options.logits = false;
    options.allHidden = true;
    const auto hidden = model->forward(tokens, cache, options).hidden;
    ASSERT_EQ(hidden.size(), tokens.size() * 64);
    std::vector<double> mean(64, 0.0);
    double length = 0.0;
    for (std::size_t i = 0; i < 64; ++i) {
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            mean[i] += hidden[t * 64 + i] / double(tokens.size());
        }
        length += mean[i] * mean[i];
    }
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_NEAR(vector[i], mean[i] / (std::sqrt(length) + 1e-8), 1e-5);
    }
}

TEST_F(TinyModel, LoadsAnEmbeddingCheckpointWithoutPrefixOrOutputHead) {
    TinyModelSpec spec;
    spec.modelPrefix = false;
    spec.tied = false;
    spec.outputHead = false;
    TinyModelBuilder builder(spec);
    builder.write(dir_.path());
    const auto model = loadLanguageModel(dir_.path());
    EXPECT_FALSE(model->hasOutputHead());
    auto cache = model->makeCache();
    const auto tokens = promptOf(6, 80);
    EXPECT_THROW((void)model->forward(tokens, cache), ToolkitError);
    EXPECT_EQ(cache.length(), 0u);

    // The same weights under the usual names give the same embedding.
    kelvor::testing::TempDirectory other;
    spec.modelPrefix = true;
    TinyModelBuilder(spec).write(other.path());
    EXPECT_EQ(embedTokens(*model, tokens), embedTokens(*loadLanguageModel(other.path()), tokens));
}

TEST_F(TinyModel, AFullContextEndsTheAnswerInsteadOfFailingIt) {
    TinyModelSpec small;
    small.maxPositions = 20;
    const auto model = load(small);
    Session session(model);
    GenerationSettings settings;
    settings.maxTokens = 50;
    settings.stopTokens = std::vector<std::int32_t>{};
    const auto result = generate(session, promptOf(12, 80), settings);
    EXPECT_EQ(result.finish, FinishReason::maxTokens);
    EXPECT_EQ(result.tokens.size(), 9u);
    EXPECT_EQ(session.length(), 20u);
    // A prompt that cannot fit at all is still an error.
    Session other(model);
    EXPECT_THROW(generate(other, promptOf(21, 80), settings), ToolkitError);
}

TEST_F(TinyModel, GenerationReusesTheCachedPrefixAndStopsAtAStopToken) {
    const auto model = load();
    Session session(model);
    const auto prompt = promptOf(12, 80);
    GenerationSettings settings;
    settings.maxTokens = 6;
    settings.stopTokens = std::vector<std::int32_t>{};
    const auto first = generate(session, prompt, settings);
    EXPECT_EQ(first.finish, FinishReason::maxTokens);
    ASSERT_EQ(first.tokens.size(), 6u);
    EXPECT_EQ(first.prefilledTokens, 12u);
    EXPECT_EQ(session.length(), 12u + 5u);

    // The next turn extends the conversation: only the new tokens are fed.
    auto next = prompt;
    next.insert(next.end(), first.tokens.begin(), first.tokens.end());
    next.push_back(9);
    const auto second = generate(session, next, settings);
    EXPECT_EQ(second.reusedPrefix, 17u);
    EXPECT_EQ(second.prefilledTokens, 2u);

    // Greedy decoding from a fresh session agrees with the reused one.
    Session fresh(model);
    const auto again = generate(fresh, next, settings);
    EXPECT_EQ(again.tokens, second.tokens);

    settings.stopTokens = std::vector<std::int32_t>{second.tokens[2]};
    Session stopped(model);
    std::vector<std::int32_t> handed;
    const auto cut = generate(stopped, next, settings, [&](std::int32_t token) {
        handed.push_back(token);
        return true;
    });
    EXPECT_EQ(cut.finish, FinishReason::stopToken);
    const auto firstStop = std::find(second.tokens.begin(), second.tokens.end(), second.tokens[2]);
    EXPECT_EQ(cut.tokens, std::vector<std::int32_t>(second.tokens.begin(), firstStop + 1));
    // The stop token ends the reply but is never handed on as text.
    EXPECT_EQ(handed, std::vector<std::int32_t>(second.tokens.begin(), firstStop));
}

// A model that hands every call to another; subclasses watch its forward passes.
class DelegatingModel : public LanguageModel {
public:
    explicit DelegatingModel(std::shared_ptr<const LanguageModel> inner) : inner_(std::move(inner)) {}
    [[nodiscard]] const ModelConfig& config() const noexcept override { return inner_->config(); }
    [[nodiscard]] KVCache makeCache() const override { return inner_->makeCache(); }
    [[nodiscard]] bool hasOutputHead() const noexcept override { return inner_->hasOutputHead(); }
    [[nodiscard]] std::size_t weightBytesPerToken() const noexcept override {
        return inner_->weightBytesPerToken();
    }

protected:
    std::shared_ptr<const LanguageModel> inner_;
};

// Counts forward calls of a model and cancels after the first one.
class CancellingModel final : public DelegatingModel {
public:
    CancellingModel(std::shared_ptr<const LanguageModel> inner, std::stop_source source)
        : DelegatingModel(std::move(inner)), source_(std::move(source)) {}
    void forwardInto(std::span<const std::int32_t> tokens, KVCache& cache, const ForwardOptions& options,
                     ForwardResult& result) const override {
        fed_.push_back(tokens.size());
        inner_->forwardInto(tokens, cache, options, result);
        source_.request_stop();
    }
    [[nodiscard]] const std::vector<std::size_t>& fed() const noexcept { return fed_; }

private:
    std::stop_source source_;
    mutable std::vector<std::size_t> fed_;
};

TEST_F(TinyModel, CancellingALongPromptReturnsWithinOneStep) {
    std::stop_source source;
    const auto model = std::make_shared<CancellingModel>(load(), source);
    Session session(model);
    GenerationSettings settings;
    bool handed = false;
    const auto result = generate(
        session, promptOf(4000, 80), settings,
        [&](std::int32_t) {
            handed = true;
            return true;
        },
        source.get_token());
    EXPECT_EQ(result.finish, FinishReason::cancelled);
    EXPECT_TRUE(result.tokens.empty());
    EXPECT_FALSE(handed);
    EXPECT_EQ(model->fed(), std::vector<std::size_t>{512});
    // The step fed before the cancellation stays as a reusable prefix.
    EXPECT_EQ(session.length(), 512u);
}

// Asks for a stop as its second step begins, before the model's own layers run.
class StopInsideSecondStepModel final : public DelegatingModel {
public:
    StopInsideSecondStepModel(std::shared_ptr<const LanguageModel> inner, std::stop_source source)
        : DelegatingModel(std::move(inner)), source_(std::move(source)) {}
    void forwardInto(std::span<const std::int32_t> tokens, KVCache& cache, const ForwardOptions& options,
                     ForwardResult& result) const override {
        if (++steps_ == 2) {
            source_.request_stop();
        }
        inner_->forwardInto(tokens, cache, options, result);
    }

private:
    std::stop_source source_;
    mutable int steps_ = 0;
};

TEST_F(TinyModel, AStopInsideAStepEndsItBetweenLayersAndKeepsTheStepsBefore) {
    std::stop_source stopped;
    stopped.request_stop();
    ForwardOptions options;
    options.stop = stopped.get_token();
    const auto plain = load();
    KVCache cache = plain->makeCache();
    ForwardResult result;
    EXPECT_THROW(plain->forwardInto(promptOf(8, 80), cache, options, result), CancelledError);
    EXPECT_EQ(cache.length(), 0u);

    std::stop_source source;
    Session session(std::make_shared<StopInsideSecondStepModel>(plain, source));
    const auto result2 = generate(session, promptOf(1200, 80), GenerationSettings{}, {}, source.get_token());
    EXPECT_EQ(result2.finish, FinishReason::cancelled);
    EXPECT_EQ(session.length(), 512u) << "the first step stays, the stopped one is dropped";
    // The session goes on from there.
    EXPECT_EQ(session.append(promptOf(4, 80)).size(), 80u);
    EXPECT_EQ(session.length(), 516u);
}

TEST_F(TinyModel, GenerationHonoursCancellation) {
    Session session(load());
    std::stop_source source;
    GenerationSettings settings;
    std::size_t seen = 0;
    const auto result = generate(
        session, promptOf(4, 80), settings,
        [&](std::int32_t) {
            if (++seen == 2) {
                source.request_stop();
            }
            return true;
        },
        source.get_token());
    EXPECT_EQ(result.finish, FinishReason::cancelled);
    EXPECT_EQ(result.tokens.size(), 2u);
}

} // namespace
} // namespace kelvor::toolkit
