#include "toolkit/ModelConfig.h"

#include "toolkit/ToolkitError.h"

#include <gtest/gtest.h>

namespace kelvor::toolkit {
namespace {

nlohmann::json baseConfig() {
    return {{"model_type", "qwen3"},     {"hidden_size", 2560},         {"num_hidden_layers", 36},
            {"num_attention_heads", 32}, {"num_key_value_heads", 8},    {"head_dim", 128},
            {"intermediate_size", 9728}, {"vocab_size", 151936},        {"rope_theta", 1000000},
            {"rms_norm_eps", 1e-6},      {"tie_word_embeddings", true}, {"eos_token_id", 151645}};
}

TEST(ModelConfig, ReadsTheArchitecture) {
    const auto config = ModelConfig::fromJson(baseConfig());
    EXPECT_EQ(config.modelType, "qwen3");
    EXPECT_EQ(config.hiddenSize, 2560u);
    EXPECT_EQ(config.kvHeadCount, 8u);
    EXPECT_EQ(config.headDim, 128u);
    EXPECT_TRUE(config.tieWordEmbeddings);
    EXPECT_FLOAT_EQ(config.ropeTheta, 1e6f);
    EXPECT_EQ(config.eosTokenIds, std::vector<std::int32_t>{151645});
    EXPECT_FALSE(config.quantization.defaults.has_value());
}

TEST(ModelConfig, MergesStopTokensGivenAsNumbersOrLists) {
    const nlohmann::json generation = {{"eos_token_id", {151645, 151643}}, {"top_k", 20}, {"top_p", 0.8}};
    const nlohmann::json tokenizer = {{"eos_token", {{"content", "<|im_end|>"}}}, {"bos_token", nullptr}};
    const auto config = ModelConfig::fromJson(baseConfig(), &generation, &tokenizer);
    EXPECT_EQ(config.eosTokenIds, (std::vector<std::int32_t>{151645, 151643}));
    EXPECT_EQ(config.generation.topK, 20);
    EXPECT_FLOAT_EQ(*config.generation.topP, 0.8f);
    EXPECT_EQ(config.eosToken, "<|im_end|>");
    EXPECT_FALSE(config.bosToken.has_value());
}

TEST(ModelConfig, ReadsQuantisationWithPerModuleOverrides) {
    auto json = baseConfig();
    json["quantization"] = {{"group_size", 64},
                            {"bits", 4},
                            {"mode", "affine"},
                            {"lm_head", {{"group_size", 32}, {"bits", 8}}},
                            {"model.layers.0.mlp.gate_proj", false}};
    const auto config = ModelConfig::fromJson(json);
    EXPECT_EQ(config.quantization.defaults, (QuantSpec{4, 64}));
    EXPECT_EQ(config.quantization.overrides.at("lm_head"), (QuantSpec{8, 32}));
    EXPECT_FALSE(config.quantization.overrides.at("model.layers.0.mlp.gate_proj").has_value());
}

TEST(ModelConfig, RefusesInvalidConfigurations) {
    const std::vector<std::function<void(nlohmann::json&)>> edits = {
        [](auto& j) { j.erase("model_type"); },
        [](auto& j) { j["hidden_size"] = 0; },
        [](auto& j) { j["hidden_size"] = -5; },
        [](auto& j) { j["num_key_value_heads"] = 5; },
        [](auto& j) { j["head_dim"] = 127; },
        [](auto& j) { j["rope_theta"] = 0; },
        [](auto& j) {
            j["rope_scaling"] = {{"rope_type", "yarn"}, {"factor", 4}};
        },
        [](auto& j) {
            j["quantization"] = {{"group_size", 64}, {"bits", 7}};
        },
        [](auto& j) {
            j["quantization"] = {{"group_size", 48}, {"bits", 4}};
        },
        [](auto& j) {
            j["quantization"] = {{"group_size", 64}, {"bits", 4}, {"mode", "mxfp4"}};
        },
        [](auto& j) { j["eos_token_id"] = "x"; },
        [](auto& j) {
            j["eos_token_id"] = {1, -2};
        },
        // Hostile values: wrong JSON types, ids beyond 32 bits, a zero head size, non-finite numbers.
        [](auto& j) { j["rope_scaling"] = 4; },
        [](auto& j) {
            j["rope_scaling"] = {{"rope_type", 5}};
        },
        [](auto& j) { j["eos_token_id"] = 4294967296ULL + 7; },
        [](auto& j) { j["bos_token_id"] = 4294967297LL; },
        [](auto& j) { j["bos_token_id"] = "1"; },
        [](auto& j) { j["head_dim"] = 0; },
        [](auto& j) {
            j.erase("head_dim");
            j["num_attention_heads"] = 4096;
            j["num_key_value_heads"] = 4096;
        },
        [](auto& j) { j["rope_theta"] = 1e300; },
        [](auto& j) { j["rope_theta"] = "fast"; },
        [](auto& j) { j["rms_norm_eps"] = -1e300; },
        [](auto& j) { j["tie_word_embeddings"] = "yes"; },
        [](auto& j) {
            j["quantization"] = {{"group_size", 64}, {"bits", 4294967300LL}};
        },
        [](auto& j) {
            j["quantization"] = {{"group_size", 18446744073709551615ULL}, {"bits", 4}};
        },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        auto json = baseConfig();
        edits[i](json);
        EXPECT_THROW((void)ModelConfig::fromJson(json), ToolkitError) << "edit " << i;
    }
}

TEST(ModelConfig, RefusesHostileGenerationDefaults) {
    for (const nlohmann::json& generation :
         {nlohmann::json{{"top_k", 1LL << 40}}, nlohmann::json{{"top_k", "20"}},
          nlohmann::json{{"temperature", 1e300}}, nlohmann::json{{"eos_token_id", {1, 1LL << 33}}}}) {
        EXPECT_THROW((void)ModelConfig::fromJson(baseConfig(), &generation), ToolkitError)
            << generation.dump();
    }
}

// A multimodal checkpoint: the text model's dimensions sit in text_config, the quantisation at the top.
nlohmann::json hybridConfig() {
    const nlohmann::json text = {{"model_type", "qwen3_5_moe_text"},
                                 {"hidden_size", 2048},
                                 {"num_hidden_layers", 8},
                                 {"num_attention_heads", 16},
                                 {"num_key_value_heads", 2},
                                 {"head_dim", 256},
                                 {"vocab_size", 248320},
                                 {"num_experts", 256},
                                 {"moe_intermediate_size", 512},
                                 {"full_attention_interval", 4},
                                 {"eos_token_id", 248044},
                                 {"rope_parameters",
                                  {{"rope_type", "default"},
                                   {"rope_theta", 10000000},
                                   {"partial_rotary_factor", 0.25},
                                   {"mrope_section", {11, 11, 10}},
                                   {"mrope_interleaved", true}}}};
    return {{"model_type", "qwen3_5_moe"},
            {"text_config", text},
            {"vision_config", {{"hidden_size", 1152}}},
            {"tie_word_embeddings", false},
            {"quantization",
             {{"group_size", 64},
              {"bits", 4},
              {"language_model.model.layers.0.mlp.gate", {{"group_size", 64}, {"bits", 8}}}}}};
}

TEST(ModelConfig, ReadsTheTextModelOfAMultimodalCheckpoint) {
    const auto config = ModelConfig::fromJson(hybridConfig());
    EXPECT_EQ(config.modelType, "qwen3_5_moe");
    EXPECT_EQ(config.hiddenSize, 2048u);
    EXPECT_EQ(config.headDim, 256u);
    EXPECT_EQ(config.intermediateSize, 0u);
    EXPECT_FLOAT_EQ(config.ropeTheta, 1e7f);
    EXPECT_FLOAT_EQ(config.partialRotaryFactor, 0.25f);
    EXPECT_EQ(config.eosTokenIds, std::vector<std::int32_t>{248044});
    EXPECT_EQ(config.text.at("num_experts"), 256);
    EXPECT_EQ(config.quantization.defaults, (QuantSpec{4, 64}));
    EXPECT_EQ(config.quantization.overrides.at("language_model.model.layers.0.mlp.gate"), (QuantSpec{8, 64}));
    const std::vector<std::string> linear(3, "linear_attention");
    auto expected = linear;
    expected.emplace_back("full_attention");
    expected.insert(expected.end(), linear.begin(), linear.end());
    expected.emplace_back("full_attention");
    EXPECT_EQ(config.layerTypes, expected);
}

TEST(ModelConfig, ListedLayerTypesWinOverTheInterval) {
    auto json = hybridConfig();
    json["text_config"]["layer_types"] = {"full_attention",   "linear_attention", "linear_attention",
                                          "linear_attention", "full_attention",   "linear_attention",
                                          "linear_attention", "linear_attention"};
    const auto config = ModelConfig::fromJson(json);
    EXPECT_EQ(config.layerTypes.front(), "full_attention");
    EXPECT_EQ(config.layerTypes[3], "linear_attention");
    EXPECT_TRUE(ModelConfig::fromJson(baseConfig()).layerTypes.empty());
}

TEST(ModelConfig, RefusesInvalidTextConfigurations) {
    const std::vector<std::function<void(nlohmann::json&)>> edits = {
        [](auto& j) { j["text_config"]["layer_types"] = {"full_attention"}; },
        [](auto& j) { j["text_config"]["layer_types"] = std::vector<int>(8, 1); },
        [](auto& j) { j["text_config"]["rope_parameters"]["partial_rotary_factor"] = 0.3; },
        [](auto& j) { j["text_config"]["rope_parameters"]["rope_type"] = "yarn"; },
        [](auto& j) { j["text_config"]["num_experts"] = 0; },
        [](auto& j) { j["text_config"].erase("hidden_size"); },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        auto json = hybridConfig();
        edits[i](json);
        EXPECT_THROW((void)ModelConfig::fromJson(json), ToolkitError) << "edit " << i;
    }
}

} // namespace
} // namespace kelvor::toolkit
