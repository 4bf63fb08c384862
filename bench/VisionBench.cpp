// The Qwen3-VL vision tower at full size (depth 24, width 1024, random dense bf16 weights as the
// checkpoints ship them) on a 1280 x 1024 image, the largest an image description feeds it: seconds
// and peak resident memory of the pass, against its fp32 floor (its FLOPs over the measured peak). And an
// image description's time to first token: the image's preprocessing and tower, the prompt's prefill (1,280
// image tokens and a short text) and the first decoded token, the 36-layer text model run at reduced depth
// and its share extrapolated. The machine is shared, so figures vary from run to run.

#include "BenchSupport.h"
#include "toolkit/ModelConfig.h"
#include "toolkit/vision/VisionLanguageModel.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace kelvor::toolkit {
namespace {

using namespace bench;

constexpr std::size_t kTextHidden = 2560;
constexpr std::size_t kTextLayers = 36;
constexpr std::size_t kBenchTextLayers = 3; // the depth run; at least the three deepstack layers
constexpr std::size_t kVocab = 151936;

nlohmann::json visionJson() {
    return {{"depth", 24},
            {"hidden_size", 1024},
            {"hidden_act", "gelu_pytorch_tanh"},
            {"intermediate_size", 4096},
            {"num_heads", 16},
            {"in_channels", 3},
            {"patch_size", 16},
            {"spatial_merge_size", 2},
            {"temporal_patch_size", 2},
            {"out_hidden_size", kTextHidden},
            {"num_position_embeddings", 2304},
            {"deepstack_visual_indexes", {5, 11, 17}}};
}

// Random bf16 values in [-scale, scale].
void addRandomBf16(WeightStore& store, const std::string& name, std::vector<std::size_t> shape, float scale,
                   std::uint64_t seed) {
    std::size_t count = 1;
    for (const auto dim : shape) {
        count *= dim;
    }
    std::vector<std::byte> bytes(count * 2);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const float unit = static_cast<float>(state >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
        const std::uint16_t half = floatToBf16(unit * scale);
        std::memcpy(bytes.data() + i * 2, &half, 2);
    }
    store.addOwned(name, DType::BF16, std::move(shape), std::move(bytes));
}

void addVisionWeights(WeightStore& store) {
    std::uint64_t seed = 100;
    const std::string v = "vision_tower.";
    const auto linear = [&](const std::string& module, std::size_t rows, std::size_t cols) {
        addRandomBf16(store, module + ".weight", {rows, cols}, 1.0f / std::sqrt(float(cols)), ++seed);
        addFilled(store, module + ".bias", {rows}, 0.01f);
    };
    const auto norm = [&](const std::string& module, std::size_t width) {
        addOnes(store, module + ".weight", width);
        addFilled(store, module + ".bias", {width}, 0.0f);
    };
    addRandomBf16(store, v + "patch_embed.proj.weight", {1024, 2, 16, 16, 3}, 0.03f, ++seed);
    addFilled(store, v + "patch_embed.proj.bias", {1024}, 0.0f);
    addRandomBf16(store, v + "pos_embed.weight", {2304, 1024}, 0.5f, ++seed);
    for (std::size_t b = 0; b < 24; ++b) {
        const std::string base = v + "blocks." + std::to_string(b) + ".";
        norm(base + "norm1", 1024);
        norm(base + "norm2", 1024);
        linear(base + "attn.qkv", 3072, 1024);
        linear(base + "attn.proj", 1024, 1024);
        linear(base + "mlp.linear_fc1", 4096, 1024);
        linear(base + "mlp.linear_fc2", 1024, 4096);
    }
    const auto merger = [&](const std::string& module, std::size_t normWidth) {
        norm(module + ".norm", normWidth);
        linear(module + ".linear_fc1", 4096, 4096);
        linear(module + ".linear_fc2", kTextHidden, 4096);
    };
    merger(v + "merger", 1024);
    for (std::size_t j = 0; j < 3; ++j) {
        merger(v + "deepstack_merger_list." + std::to_string(j), 4096);
    }
}

// Resident-memory high-water mark of the process, MiB; resetPeak() starts a new one.
double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0.0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

RgbImage randomImage(std::size_t width, std::size_t height) {
    RgbImage image{width, height, std::vector<std::uint8_t>(width * height * 3)};
    std::uint32_t state = 7;
    for (auto& pixel : image.pixels) {
        state = state * 1664525u + 1013904223u;
        pixel = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

LoadOptions options() {
    LoadOptions load;
    load.pool = sharedPool();
    return load;
}

void BM_VisionTower1280x1024(benchmark::State& state) {
    WeightStore store;
    addVisionWeights(store);
    const auto config = VisionConfig::fromJson({{"vision_config", visionJson()}}, nullptr);
    const VisionTower tower(config, std::move(store), {}, sharedPool(), bestIsa());
    const auto patched = preprocessImage(randomImage(1280, 1024), config.preprocessing);
    const double before = peakMiB();
    double peak = 0.0;
    for (auto _ : state) {
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        auto features = tower.forward(patched);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        peak = std::max(peak, peakMiB());
        benchmark::DoNotOptimize(features.embeddings.data());
    }
    state.counters["patches"] = static_cast<double>(patched.patchCount());
    state.counters["peak_MiB"] = peak;
    state.counters["resident_before_MiB"] = before;
    // Multiply-adds of the blocks' products and attention, and the mergers'.
    const double n = static_cast<double>(patched.patchCount());
    const double flops = 24 * (2 * n * 1024 * (3072 + 1024 + 2 * 4096) + 4 * n * n * 1024) +
                         4 * 2 * (n / 4) * 4096 * (4096 + kTextHidden);
    state.counters["GFLOPS"] = benchmark::Counter(flops / 1e9 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    // The fp32 floor: the pass's FLOPs at the machine's measured peak, the dense GEMM's (OpenBLAS
    // as the engine drives it, the figure the goal is set against) and the multiply-add units'.
    const double blasPeak = measuredGemmPeak();
    const double fmaPeak = measuredFmaPeak();
    state.counters["TFLOP"] = flops / 1e12;
    state.counters["blas_peak_GFLOPS"] = blasPeak;
    state.counters["fp32_floor_s"] = flops / (blasPeak * 1e9);
    state.counters["fma_peak_GFLOPS"] = fmaPeak;
    state.counters["fma_floor_s"] = flops / (fmaPeak * 1e9);
    state.counters["isa"] = static_cast<double>(bestIsa());
}
BENCHMARK(BM_VisionTower1280x1024)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

void BM_DescribeImageTimeToFirstToken(benchmark::State& state) {
    nlohmann::json text = {
        {"hidden_size", kTextHidden},
        {"num_hidden_layers", kBenchTextLayers},
        {"num_attention_heads", 32},
        {"num_key_value_heads", 8},
        {"head_dim", 128},
        {"intermediate_size", 9728},
        {"vocab_size", kVocab},
        {"max_position_embeddings", 262144},
        {"rope_theta", 5000000},
        {"tie_word_embeddings", true},
        {"rope_scaling",
         {{"rope_type", "default"}, {"mrope_interleaved", true}, {"mrope_section", {24, 20, 20}}}}};
    const nlohmann::json config = {{"model_type", "qwen3_vl"},
                                   {"text_config", text},
                                   {"vision_config", visionJson()},
                                   {"quantization", {{"group_size", kGroup}, {"bits", 4}}}};
    WeightStore store;
    addVisionWeights(store);
    const std::string prefix = "language_model.model.";
    std::uint64_t seed = 1;
    addQuantized(store, prefix + "embed_tokens", kVocab, kTextHidden, ++seed);
    for (std::size_t l = 0; l < kBenchTextLayers; ++l) {
        const std::string base = prefix + "layers." + std::to_string(l) + ".";
        addOnes(store, base + "input_layernorm.weight", kTextHidden);
        addOnes(store, base + "post_attention_layernorm.weight", kTextHidden);
        addOnes(store, base + "self_attn.q_norm.weight", 128);
        addOnes(store, base + "self_attn.k_norm.weight", 128);
        addQuantized(store, base + "self_attn.q_proj", 4096, kTextHidden, ++seed);
        addQuantized(store, base + "self_attn.k_proj", 1024, kTextHidden, ++seed);
        addQuantized(store, base + "self_attn.v_proj", 1024, kTextHidden, ++seed);
        addQuantized(store, base + "self_attn.o_proj", kTextHidden, 4096, ++seed);
        addQuantized(store, base + "mlp.gate_proj", 9728, kTextHidden, ++seed);
        addQuantized(store, base + "mlp.up_proj", 9728, kTextHidden, ++seed);
        addQuantized(store, base + "mlp.down_proj", kTextHidden, 9728, ++seed);
    }
    addOnes(store, prefix + "norm.weight", kTextHidden);
    const VisionLanguageModel model(ModelConfig::fromJson(config), VisionConfig::fromJson(config, nullptr),
                                    std::move(store), options());
    const auto& vision = model.visionConfig();
    const auto image = randomImage(1280, 1024);
    GenerationSettings settings;
    settings.maxTokens = 1;
    settings.sampling.temperature = 0.0f;
    double towerSeconds = 0.0;
    double textSeconds = 0.0;
    std::size_t promptTokens = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto features = model.encodeImage(image);
        const auto encoded = std::chrono::steady_clock::now();
        std::vector<std::int32_t> prompt = {151644, 872, 198, vision.visionStartTokenId};
        prompt.insert(prompt.end(), features.tokens(), vision.imageTokenId);
        prompt.push_back(vision.visionEndTokenId);
        for (std::int32_t t = 0; t < 40; ++t) {
            prompt.push_back(1000 + t * 37); // the extraction prompt's words
        }
        prompt.insert(prompt.end(), {151645, 198, 151644, 77091, 198});
        promptTokens = prompt.size();
        const auto result = model.generate(prompt, features, settings);
        benchmark::DoNotOptimize(result.tokens.data());
        const auto done = std::chrono::steady_clock::now();
        towerSeconds = std::chrono::duration<double>(encoded - start).count();
        textSeconds = std::chrono::duration<double>(done - encoded).count();
        // The text share scaled to the model's full depth.
        state.SetIterationTime(towerSeconds + textSeconds * double(kTextLayers) / double(kBenchTextLayers));
    }
    state.counters["prompt_tokens"] = static_cast<double>(promptTokens);
    state.counters["image_s"] = towerSeconds;
    state.counters["text_s_at_bench_depth"] = textSeconds;
    state.counters["text_layers_run"] = static_cast<double>(kBenchTextLayers);
}
BENCHMARK(BM_DescribeImageTimeToFirstToken)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
} // namespace kelvor::toolkit
