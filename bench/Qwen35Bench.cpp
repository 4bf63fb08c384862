// Decode and prefill speed of the Qwen3.5 engine on full-size shapes with random 4-bit weights built
// in memory: the 9B dense hybrid model whole, and the 35B-A3B mixture of experts at reduced depth
// (its 40 layers do not fit beside everything else), with per-layer figures extrapolated to the full
// depth. Each figure is set against the machine's measured memory bandwidth. The machine is shared,
// so figures vary from run to run.

#include "BenchSupport.h"
#include "toolkit/Sampler.h"
#include "toolkit/kernels/DeltaRule.h"
#include "toolkit/models/Qwen35Model.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <numeric>

namespace kelvor::toolkit {
namespace {

using namespace bench;

constexpr std::size_t kVocab = 248320;

struct Shape {
    std::size_t hidden;
    std::size_t layers;
    std::size_t heads;
    std::size_t kvHeads;
    std::size_t intermediate; // dense models
    std::size_t experts;      // 0: dense
    std::size_t perToken;
    std::size_t expertIntermediate;
    std::size_t sharedIntermediate;
};

// Qwen3.5-9B.
constexpr Shape kDense{4096, 32, 16, 4, 12288, 0, 0, 0, 0};
// Qwen3.5-35B-A3B cut to four layers (three linear, one full), as in every block of four.
constexpr Shape kExperts{2048, 4, 16, 2, 0, 256, 8, 512, 512};
constexpr std::size_t kExpertsFullDepth = 40;

// Gated DeltaNet dimensions shared by both shapes.
constexpr std::size_t kKeyHeads = 16;
constexpr std::size_t kValueHeads = 32;
constexpr std::size_t kHeadDim = 128;
constexpr std::size_t kAttentionHeadDim = 256;

nlohmann::json configJsonFor(const Shape& s) {
    nlohmann::json text = {{"hidden_size", s.hidden},
                           {"num_hidden_layers", s.layers},
                           {"num_attention_heads", s.heads},
                           {"num_key_value_heads", s.kvHeads},
                           {"head_dim", kAttentionHeadDim},
                           {"vocab_size", kVocab},
                           {"max_position_embeddings", 262144},
                           {"linear_num_key_heads", kKeyHeads},
                           {"linear_num_value_heads", kValueHeads},
                           {"linear_key_head_dim", kHeadDim},
                           {"linear_value_head_dim", kHeadDim},
                           {"full_attention_interval", 4},
                           {"rope_parameters", {{"rope_theta", 10000000}, {"partial_rotary_factor", 0.25}}}};
    if (s.experts > 0) {
        text["num_experts"] = s.experts;
        text["num_experts_per_tok"] = s.perToken;
        text["moe_intermediate_size"] = s.expertIntermediate;
        text["shared_expert_intermediate_size"] = s.sharedIntermediate;
    } else {
        text["intermediate_size"] = s.intermediate;
    }
    return {{"model_type", s.experts > 0 ? "qwen3_5_moe" : "qwen3_5"},
            {"text_config", text},
            {"quantization", {{"group_size", kGroup}, {"bits", 4}}}};
}

ModelConfig configFor(const Shape& s) {
    return ModelConfig::fromJson(configJsonFor(s));
}

WeightStore weightsFor(const Shape& s) {
    WeightStore store;
    std::uint64_t seed = 1;
    const std::string prefix = "language_model.model.";
    const std::size_t keys = kKeyHeads * kHeadDim;
    const std::size_t values = kValueHeads * kHeadDim;
    addQuantized(store, prefix + "embed_tokens", kVocab, s.hidden, seed++);
    addQuantized(store, "language_model.lm_head", kVocab, s.hidden, seed++);
    addOnes(store, prefix + "norm.weight", s.hidden);
    for (std::size_t l = 0; l < s.layers; ++l) {
        const std::string base = prefix + "layers." + std::to_string(l) + ".";
        addOnes(store, base + "input_layernorm.weight", s.hidden);
        addOnes(store, base + "post_attention_layernorm.weight", s.hidden);
        if ((l + 1) % 4 != 0) {
            const std::string module = base + "linear_attn.";
            addQuantized(store, module + "in_proj_qkv", 2 * keys + values, s.hidden, seed++);
            addQuantized(store, module + "in_proj_z", values, s.hidden, seed++);
            addQuantized(store, module + "in_proj_b", kValueHeads, s.hidden, seed++);
            addQuantized(store, module + "in_proj_a", kValueHeads, s.hidden, seed++);
            addQuantized(store, module + "out_proj", s.hidden, values, seed++);
            addFilled(store, module + "conv1d.weight", {2 * keys + values, 4, 1}, 0.25f);
            addFilled(store, module + "A_log", {kValueHeads}, 0.0f);
            addFilled(store, module + "dt_bias", {kValueHeads}, 1.0f);
            addOnes(store, module + "norm.weight", kHeadDim);
        } else {
            const std::string module = base + "self_attn.";
            addQuantized(store, module + "q_proj", 2 * s.heads * kAttentionHeadDim, s.hidden, seed++);
            addQuantized(store, module + "k_proj", s.kvHeads * kAttentionHeadDim, s.hidden, seed++);
            addQuantized(store, module + "v_proj", s.kvHeads * kAttentionHeadDim, s.hidden, seed++);
            addQuantized(store, module + "o_proj", s.hidden, s.heads * kAttentionHeadDim, seed++);
            addOnes(store, module + "q_norm.weight", kAttentionHeadDim);
            addOnes(store, module + "k_norm.weight", kAttentionHeadDim);
        }
        const std::string mlp = base + "mlp.";
        const auto swiglu = [&](const std::string& module, std::size_t width, std::size_t stack) {
            addQuantized(store, module + "gate_proj", width, s.hidden, seed++, stack);
            addQuantized(store, module + "up_proj", width, s.hidden, seed++, stack);
            addQuantized(store, module + "down_proj", s.hidden, width, seed++, stack);
        };
        if (s.experts == 0) {
            swiglu(mlp, s.intermediate, 0);
        } else {
            addQuantized(store, mlp + "gate", s.experts, s.hidden, seed++);
            swiglu(mlp + "switch_mlp.", s.expertIntermediate, s.experts);
            swiglu(mlp + "shared_expert.", s.sharedIntermediate, 0);
            addQuantized(store, mlp + "shared_expert_gate", 1, s.hidden, seed++);
        }
    }
    return store;
}

std::shared_ptr<const LanguageModel> modelFor(const Shape& shape) {
    LoadOptions options;
    options.pool = sharedPool();
    auto model = Qwen35Model::create(configFor(shape), weightsFor(shape), options);
    model->waitForDecodeTiles();
    return model;
}

const std::shared_ptr<const LanguageModel>& denseModel() {
    static const auto model = modelFor(kDense);
    return model;
}

const std::shared_ptr<const LanguageModel>& expertModel() {
    static const auto model = modelFor(kExperts);
    return model;
}

std::vector<std::int32_t> promptOf(std::size_t length) {
    std::vector<std::int32_t> prompt(length);
    for (std::size_t i = 0; i < length; ++i) {
        prompt[i] = static_cast<std::int32_t>((i * 7919) % kVocab);
    }
    return prompt;
}

// Sampling as chat turns use it: temperature and nucleus, no top-k cut.
SamplingSettings chatSampling() {
    SamplingSettings settings;
    settings.temperature = 0.7f;
    settings.topP = 0.95f;
    settings.seed = 1;
    return settings;
}

struct DecodeTimes {
    double perToken = 0.0;
    double perAside = 0.0;
    double bandwidth = 0.0;    // the best probe round, bytes per second
    double matchedShare = 0.0; // each window's bytes per second against the round after it, averaged
};

// Tokens between two rounds of the bandwidth probe: the machine is shared, and its bandwidth moves
// with the neighbours' load, so it is sampled through the run and each window of tokens is set
// against the round that follows it (decode and probe under the same neighbours).
constexpr std::size_t kWindow = 4;

// Decodes with sampling after a short prompt. `aside`, when given, runs after every token and is timed
// apart, so a reference task sees the same machine load as the tokens; so do the probe's rounds.
DecodeTimes decode(benchmark::State& state, const LanguageModel& model,
                   const std::function<void()>& aside = {}) {
    auto cache = model.makeCache();
    ForwardResult result;
    model.forwardInto(promptOf(32), cache, {}, result);
    Sampler sampler(chatSampling());
    std::int32_t token = sampler.sample(result.logits);
    using Clock = std::chrono::steady_clock;
    Clock::duration tokens{};
    Clock::duration asides{};
    Clock::duration window{};
    std::size_t inWindow = 0;
    double best = measuredBandwidth() * 1e9;
    double matched = 0.0; // tokens per byte of the round after their window, summed over windows
    std::size_t windows = 0;
    const double bytes = static_cast<double>(model.weightBytesPerToken());
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::int32_t next[] = {token};
        model.forwardInto(next, cache, {}, result);
        token = sampler.sample(result.logits);
        benchmark::DoNotOptimize(token);
        const auto middle = Clock::now();
        tokens += middle - start;
        window += middle - start;
        if (aside) {
            aside();
            asides += Clock::now() - middle;
        }
        if (++inWindow == kWindow) {
            state.PauseTiming();
            const double round = bandwidthRound() * 1e9;
            best = std::max(best, round);
            matched += static_cast<double>(kWindow) / std::chrono::duration<double>(window).count() / round;
            ++windows;
            state.ResumeTiming();
            inWindow = 0;
            window = {};
        }
        if (cache.length() > 1024) {
            cache.clear();
        }
    }
    const auto count = static_cast<double>(state.iterations());
    return {std::chrono::duration<double>(tokens).count() / count,
            std::chrono::duration<double>(asides).count() / count, best,
            windows > 0 ? matched / static_cast<double>(windows) * bytes : 0.0};
}

// Feeds the whole prompt to a fresh cache per iteration; returns seconds per prompt.
double prefill(benchmark::State& state, const LanguageModel& model, const std::vector<std::int32_t>& prompt) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto cache = model.makeCache();
        const auto result = model.forward(prompt, cache);
        benchmark::DoNotOptimize(result.logits.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(state.iterations());
}

// bandwidth_share sets the run's bytes per second against the best probe round; matched_share
// (see kWindow) against the rounds taken beside the tokens.
void reportDecode(benchmark::State& state, const LanguageModel& model, const DecodeTimes& times) {
    const double bytes = static_cast<double>(model.weightBytesPerToken());
    state.counters["tokens_per_s"] = 1.0 / times.perToken;
    state.counters["weight_GB_per_token"] = bytes / 1e9;
    state.counters["bandwidth_GBps"] = times.bandwidth / 1e9;
    state.counters["bandwidth_share"] = bytes / times.perToken / times.bandwidth;
    state.counters["matched_share"] = times.matchedShare;
    state.counters["threads"] = static_cast<double>(sharedPool()->size());
}

// Loading the 9B shape from its folder and decoding 8 tokens (see measureLoad); range(0) = 1 makes
// int8 decode tiles. Registered first: the decode benchmarks' model, built in memory, would
// otherwise sit beside it (run it in a process of its own, with --benchmark_filter).
void BM_Qwen35DenseLoadFromFile(benchmark::State& state) {
    static const TemporaryModelFolder folder("qwen35", weightsFor(kDense), configJsonFor(kDense));
    LoadOptions options;
    options.pool = sharedPool();
    options.int8Decode = state.range(0) != 0;
    measureLoad(state, folder.path(), options, kVocab);
}
BENCHMARK(BM_Qwen35DenseLoadFromFile)
    ->ArgName("int8")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_Qwen35DenseDecode(benchmark::State& state) {
    const auto& model = *denseModel();
    reportDecode(state, model, decode(state, model));
}
BENCHMARK(BM_Qwen35DenseDecode)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

void BM_Qwen35DensePrefill(benchmark::State& state) {
    const auto& model = *denseModel();
    const auto prompt = promptOf(static_cast<std::size_t>(state.range(0)));
    const double seconds = prefill(state, model, prompt);
    // Each call reads every weight once.
    const double bytes = static_cast<double>(model.weightBytesPerToken());
    state.counters["tokens_per_s"] = static_cast<double>(prompt.size()) / seconds;
    state.counters["bandwidth_share"] = bytes / seconds / (measuredBandwidth() * 1e9);
    state.counters["blas_peak_GFLOPS"] = measuredGemmPeak();
}
BENCHMARK(BM_Qwen35DensePrefill)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The delta-rule recurrence alone over a 512-token prompt of the 9B shape (24 linear layers of 32
// heads), to set against the whole prefill.
void BM_Qwen35DeltaRulePrefill(benchmark::State& state) {
    constexpr std::size_t kTokens = 512;
    constexpr std::size_t kLinearLayers = 24;
    std::vector<float> states(kValueHeads * kHeadDim * kHeadDim, 0.0f);
    std::vector<float> query(kHeadDim, 0.05f), key(kHeadDim, 0.08f), value(kHeadDim, 0.5f);
    std::vector<float> out(kValueHeads * kHeadDim);
    auto& pool = *sharedPool();
    const Isa isa = bestIsa();
    for (auto _ : state) {
        for (std::size_t layer = 0; layer < kLinearLayers; ++layer) {
            pool.parallelFor(kValueHeads, [&](std::size_t begin, std::size_t end, std::size_t) {
                for (std::size_t h = begin; h < end; ++h) {
                    for (std::size_t t = 0; t < kTokens; ++t) {
                        deltaRuleStep(states.data() + h * kHeadDim * kHeadDim, query.data(), key.data(),
                                      value.data(), 0.95f, 0.5f, out.data() + h * kHeadDim, kHeadDim,
                                      kHeadDim, isa);
                    }
                }
            });
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Qwen35DeltaRulePrefill)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sampling one token from the full vocabulary, which every decoded token pays on top of the weights.
void BM_Qwen35Sampling(benchmark::State& state) {
    std::vector<float> logits(kVocab);
    for (std::size_t i = 0; i < kVocab; ++i) {
        logits[i] = static_cast<float>((i * 2654435761u) % 1000) / 100.0f;
    }
    Sampler sampler(chatSampling());
    for (auto _ : state) {
        benchmark::DoNotOptimize(sampler.sample(logits));
    }
}
BENCHMARK(BM_Qwen35Sampling)->Unit(benchmark::kMillisecond)->UseRealTime();

// The experts model cut to a few layers; the output head and the sampler are timed beside every token
// and taken out, leaving the figure per layer.
void BM_Qwen35ExpertsDecode(benchmark::State& state) {
    const auto& model = *expertModel();
    WeightStore store;
    addQuantized(store, "head", kVocab, kExperts.hidden, 99);
    QuantizationConfig quantization;
    quantization.defaults = QuantSpec{4, kGroup};
    auto head = Linear::load(store, "head", kVocab, kExperts.hidden, quantization);
    // As the model's own head decodes, so the two cancel in the figure per layer.
    head.setInt8Decode(true, *sharedPool());
    std::vector<float> x(kExperts.hidden, 0.01f), logits(kVocab);
    Sampler sampler(chatSampling());
    const auto times = decode(state, model, [&] {
        head.matVec(x.data(), logits.data(), *sharedPool(), bestIsa());
        benchmark::DoNotOptimize(sampler.sample(logits));
    });
    reportDecode(state, model, times);
    const double perLayer = (times.perToken - times.perAside) / static_cast<double>(kExperts.layers);
    state.counters["head_and_sampling_ms"] = times.perAside * 1e3;
    state.counters["ms_per_layer"] = perLayer * 1e3;
    state.counters["full_depth_tokens_per_s"] = 1.0 / (times.perAside + perLayer * kExpertsFullDepth);
}
BENCHMARK(BM_Qwen35ExpertsDecode)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

void BM_Qwen35ExpertsPrefill(benchmark::State& state) {
    const auto& model = *expertModel();
    const auto prompt = promptOf(static_cast<std::size_t>(state.range(0)));
    const double seconds = prefill(state, model, prompt);
    state.counters["tokens_per_s"] = static_cast<double>(prompt.size()) / seconds;
    state.counters["ms_per_layer"] = seconds * 1e3 / static_cast<double>(kExperts.layers);
}
BENCHMARK(BM_Qwen35ExpertsPrefill)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
} // namespace kelvor::toolkit
