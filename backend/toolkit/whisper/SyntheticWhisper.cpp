#include "toolkit/whisper/SyntheticWhisper.h"

#include "toolkit/Quantization.h"
#include "toolkit/SafetensorsWriter.h"
#include "toolkit/tokenizer/ByteLevelAlphabet.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <random>

namespace kelvor::toolkit::whisper {

namespace {

class Generator {
public:
    Generator(const WhisperConfig& config, std::uint32_t seed, const TensorSink& sink)
        : config_(config), random_(seed), sink_(sink) {}

    void halfs(const std::string& name, std::vector<std::size_t> shape, float low, float high) {
        std::size_t count = 1;
        for (const auto d : shape) {
            count *= d;
        }
        std::uniform_real_distribution<float> value(low, high);
        std::vector<std::byte> bytes(count * 2);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint16_t h = floatToF16(value(random_));
            std::memcpy(bytes.data() + 2 * i, &h, 2);
        }
        sink_(name, DType::F16, std::move(shape), std::move(bytes));
    }

    void linear(const std::string& module, std::size_t out, std::size_t in, bool bias, float range) {
        const auto& quant = config_.quantization.defaults;
        if (!quant) {
            halfs(module + ".weight", {out, in}, -range, range);
        } else {
            const std::size_t words = packedWordsPerRow(in, quant->bits);
            std::vector<std::byte> codes(out * words * 4);
            std::uniform_int_distribution<std::uint32_t> word;
            for (std::size_t i = 0; i < out * words; ++i) {
                const std::uint32_t w = word(random_);
                std::memcpy(codes.data() + 4 * i, &w, 4);
            }
            sink_(module + ".weight", DType::U32, {out, words}, std::move(codes));
            const float levels = static_cast<float>((1u << quant->bits) - 1);
            const std::size_t groups = in / static_cast<std::size_t>(quant->groupSize);
            halfs(module + ".scales", {out, groups}, range / levels, 3.0f * range / levels);
            halfs(module + ".biases", {out, groups}, -1.25f * range, -0.75f * range);
        }
        if (bias) {
            halfs(module + ".bias", {out}, -0.1f, 0.1f);
        }
    }

    void norm(const std::string& module, std::size_t size) {
        halfs(module + ".weight", {size}, 0.8f, 1.2f);
        halfs(module + ".bias", {size}, -0.1f, 0.1f);
    }

    void block(const std::string& base, std::size_t state, bool cross) {
        // Strong decoder blocks, so that a random model does not just repeat its last token.
        const float range = (cross ? 4.0f : 1.0f) / std::sqrt(static_cast<float>(state));
        const auto attention = [&](const std::string& name) {
            linear(base + name + ".query", state, state, true, range);
            linear(base + name + ".key", state, state, false, range);
            linear(base + name + ".value", state, state, true, range);
            linear(base + name + ".out", state, state, true, range);
        };
        norm(base + "attn_ln", state);
        attention("attn");
        if (cross) {
            norm(base + "cross_attn_ln", state);
            attention("cross_attn");
        }
        norm(base + "mlp_ln", state);
        linear(base + "mlp1", 4 * state, state, true, range);
        linear(base + "mlp2", state, 4 * state, true, 0.5f * range);
    }

    void all() {
        const auto& c = config_;
        const std::size_t state = c.audioState;
        halfs("encoder.conv1.weight", {state, 3, c.melCount},
              -1.0f / std::sqrt(3.0f * static_cast<float>(c.melCount)),
              1.0f / std::sqrt(3.0f * static_cast<float>(c.melCount)));
        halfs("encoder.conv1.bias", {state}, -0.1f, 0.1f);
        halfs("encoder.conv2.weight", {state, 3, state}, -1.0f / std::sqrt(3.0f * static_cast<float>(state)),
              1.0f / std::sqrt(3.0f * static_cast<float>(state)));
        halfs("encoder.conv2.bias", {state}, -0.1f, 0.1f);
        for (std::size_t i = 0; i < c.audioLayers; ++i) {
            block("encoder.blocks." + std::to_string(i) + ".", state, false);
        }
        norm("encoder.ln_post", state);
        linear("decoder.token_embedding", c.vocabularySize, c.textState, false, 1.0f);
        halfs("decoder.positional_embedding", {c.textContext, c.textState}, -0.5f, 0.5f);
        for (std::size_t i = 0; i < c.textLayers; ++i) {
            block("decoder.blocks." + std::to_string(i) + ".", c.textState, true);
        }
        norm("decoder.ln", c.textState);
    }

private:
    const WhisperConfig& config_;
    std::mt19937 random_;
    const TensorSink& sink_;
};

} // namespace

WhisperConfig tinyWhisperConfig(bool quantized) {
    WhisperConfig config;
    config.melCount = 128;
    config.audioContext = 1500;
    config.audioState = config.textState = 64;
    config.audioHeads = config.textHeads = 2;
    config.audioLayers = config.textLayers = 2;
    config.textContext = 448;
    if (quantized) {
        config.quantization.defaults = QuantSpec{4, 32};
    }
    return config;
}

void generateWhisperWeights(const WhisperConfig& config, std::uint32_t seed, const TensorSink& sink) {
    Generator(config, seed, sink).all();
}

WeightStore randomWhisperWeights(const WhisperConfig& config, std::uint32_t seed) {
    WeightStore store;
    generateWhisperWeights(config, seed,
                           [&](const std::string& name, DType dtype, std::vector<std::size_t> shape,
                               std::vector<std::byte> bytes) {
                               store.addOwned(name, dtype, std::move(shape), std::move(bytes));
                           });
    return store;
}

nlohmann::json syntheticWhisperTokenizer(std::size_t textTokens, const std::vector<std::string>& languages) {
    const auto& alphabet = ByteLevelAlphabet::instance();
    nlohmann::json vocab = nlohmann::json::object();
    std::int32_t next = 0;
    for (int b = 0; b < 256; ++b) {
        vocab[alphabet.encode(std::string(1, static_cast<char>(b)))] = next++;
    }
    const std::vector<std::pair<std::string, std::string>> merges = {
        {alphabet.encode(" "), "h"}, {"e", "l"}, {"l", "o"}, {"el", "lo"}};
    nlohmann::json mergeList = nlohmann::json::array();
    for (const auto& [a, b] : merges) {
        if (static_cast<std::size_t>(next) >= textTokens) {
            break;
        }
        vocab[a + b] = next++;
        mergeList.push_back(a + " " + b);
    }
    while (static_cast<std::size_t>(next) < textTokens) {
        vocab[fmt::format("w{}", next)] = next;
        ++next;
    }
    nlohmann::json added = nlohmann::json::array();
    const auto special = [&](const std::string& content) {
        added.push_back({{"id", next++},
                         {"content", content},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
    };
    special("<|endoftext|>");
    special("<|startoftranscript|>");
    for (const auto& language : languages) {
        special("<|" + language + "|>");
    }
    for (const char* name : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                             "<|nospeech|>", "<|notimestamps|>"}) {
        special(name);
    }
    for (int i = 0; i <= 1500; ++i) {
        special(fmt::format("<|{:.2f}|>", i * 0.02));
    }
    return {
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", added},
        {"normalizer", nullptr},
        {"pre_tokenizer",
         {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}}},
        {"post_processor", nullptr},
        {"decoder",
         {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", ""},
          {"end_of_word_suffix", ""},
          {"fuse_unk", false},
          {"byte_fallback", false},
          {"ignore_merges", false},
          {"vocab", vocab},
          {"merges", mergeList}}}};
}

WhisperConfig writeSyntheticWhisperFolder(const std::filesystem::path& folder, WhisperConfig config,
                                          std::uint32_t seed, std::size_t textTokens,
                                          const std::vector<std::string>& languages) {
    std::filesystem::create_directories(folder);
    const auto tokenizer = syntheticWhisperTokenizer(textTokens, languages);
    config.vocabularySize = textTokens + languages.size() + 1509;
    std::ofstream(folder / "tokenizer.json") << tokenizer.dump();
    std::ofstream(folder / "config.json") << config.toJson().dump(2);
    SafetensorsWriter writer;
    generateWhisperWeights(
        config, seed,
        [&](const std::string& name, DType dtype, std::vector<std::size_t> shape,
            const std::vector<std::byte>& bytes) { writer.add(name, dtype, std::move(shape), bytes); });
    writer.write(folder / "weights.safetensors");
    return config;
}

} // namespace kelvor::toolkit::whisper
