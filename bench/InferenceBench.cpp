// Decode and prefill speed of the toolkit's engine on a Qwen3-4B-shaped model with random 4-bit
// weights built in memory, next to the machine's measured memory bandwidth and dense GEMM peak.

#include "BenchModel.h"
#include "toolkit/Linear.h"
#include "toolkit/Qwen3Model.h"
#include "toolkit/Sampler.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>

namespace kelvor::toolkit {
namespace {

using namespace bench;

constexpr std::size_t kHidden = 2560;
constexpr std::size_t kLayers = 36;
constexpr std::size_t kHeads = 32;
constexpr std::size_t kKvHeads = 8;
constexpr std::size_t kHeadDim = 128;
constexpr std::size_t kIntermediate = 9728;
constexpr std::size_t kVocab = 151936;

std::shared_ptr<const Qwen3Model> benchModel() {
    static const auto model = [] {
        ModelConfig config;
        config.modelType = "qwen3";
        config.hiddenSize = kHidden;
        config.layerCount = kLayers;
        config.headCount = kHeads;
        config.kvHeadCount = kKvHeads;
        config.headDim = kHeadDim;
        config.intermediateSize = kIntermediate;
        config.vocabSize = kVocab;
        config.maxPositionEmbeddings = 40960;
        config.tieWordEmbeddings = true;
        config.quantization.defaults = QuantSpec{4, kGroup};
        WeightStore store;
        std::uint64_t seed = 1;
        addQuantized(store, "model.embed_tokens", kVocab, kHidden, seed++);
        for (std::size_t l = 0; l < kLayers; ++l) {
            const std::string base = "model.layers." + std::to_string(l) + ".";
            addOnes(store, base + "input_layernorm.weight", kHidden);
            addOnes(store, base + "post_attention_layernorm.weight", kHidden);
            addOnes(store, base + "self_attn.q_norm.weight", kHeadDim);
            addOnes(store, base + "self_attn.k_norm.weight", kHeadDim);
            addQuantized(store, base + "self_attn.q_proj", kHeads * kHeadDim, kHidden, seed++);
            addQuantized(store, base + "self_attn.k_proj", kKvHeads * kHeadDim, kHidden, seed++);
            addQuantized(store, base + "self_attn.v_proj", kKvHeads * kHeadDim, kHidden, seed++);
            addQuantized(store, base + "self_attn.o_proj", kHidden, kHeads * kHeadDim, seed++);
            addQuantized(store, base + "mlp.gate_proj", kIntermediate, kHidden, seed++);
            addQuantized(store, base + "mlp.up_proj", kIntermediate, kHidden, seed++);
            addQuantized(store, base + "mlp.down_proj", kHidden, kIntermediate, seed++);
        }
        addOnes(store, "model.norm.weight", kHidden);
        LoadOptions options;
        options.pool = sharedPool();
        return Qwen3Model::create(std::move(config), std::move(store), options);
    }();
    return model;
}

void BM_Decode(benchmark::State& state) {
    const auto model = benchModel();
    auto cache = model->makeCache();
    std::vector<std::int32_t> prompt(32);
    std::iota(prompt.begin(), prompt.end(), 100);
    model->forward(prompt, cache);
    std::int32_t token = 7;
    ForwardResult result;
    // The backend's default generation settings: temperature 0.3, top-p 1, no top-k, no penalty.
    SamplingSettings sampling;
    sampling.temperature = 0.3f;
    sampling.seed = 1;
    Sampler sampler(sampling);
    for (auto _ : state) {
        const std::int32_t next[] = {token};
        model->forwardInto(next, cache, {}, result);
        token = sampler.sample(result.logits);
        if (cache.length() > 512) {
            cache.truncate(32);
        }
    }
    const double bytes = static_cast<double>(model->weightBytesPerToken());
    const double bandwidth = measuredBandwidth() * 1e9;
    state.counters["tokens_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["weight_GB_per_token"] = bytes / 1e9;
    state.counters["bandwidth_GBps"] = bandwidth / 1e9;
    state.counters["limit_tokens_per_s"] = bandwidth / bytes;
    state.counters["threads"] = static_cast<double>(sharedPool()->size());
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

void BM_Prefill(benchmark::State& state) {
    const auto model = benchModel();
    const auto length = static_cast<std::size_t>(state.range(0));
    std::vector<std::int32_t> prompt(length);
    for (std::size_t i = 0; i < length; ++i) {
        prompt[i] = static_cast<std::int32_t>((i * 7919) % kVocab);
    }
    for (auto _ : state) {
        auto cache = model->makeCache();
        const auto result = model->forward(prompt, cache);
        benchmark::DoNotOptimize(result.logits.data());
    }
    // Multiply-adds of the projections per token (the output head runs once per call).
    const double flopsPerToken = 2.0 * static_cast<double>(model->weightBytesPerToken()) * 2.0 / 1.125;
    state.counters["tokens_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * length), benchmark::Counter::kIsRate);
    state.counters["approx_GFLOPS"] = benchmark::Counter(
        static_cast<double>(state.iterations() * length) * flopsPerToken / 1e9, benchmark::Counter::kIsRate);
    state.counters["blas_peak_GFLOPS"] = measuredGemmPeak();
}
BENCHMARK(BM_Prefill)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
} // namespace kelvor::toolkit

namespace kelvor::toolkit {
namespace {

using namespace bench;

// Quantised matrix-vector products over MLP-sized 4-bit matrices, eight of them in turn so the
// weights stream from memory as in decoding: the decode kernel in isolation.
void BM_QuantizedMatVec(benchmark::State& state) {
    constexpr int kMatrices = 8;
    WeightStore store;
    QuantizationConfig quantization;
    quantization.defaults = QuantSpec{4, kGroup};
    std::vector<Linear> linears;
    for (int i = 0; i < kMatrices; ++i) {
        addQuantized(store, "w" + std::to_string(i), kIntermediate, kHidden, 3 + i);
    }
    for (int i = 0; i < kMatrices; ++i) {
        linears.push_back(Linear::load(store, "w" + std::to_string(i), kIntermediate, kHidden, quantization));
    }
    std::vector<float> x(kHidden, 0.5f), y(kIntermediate);
    const auto isa = static_cast<Isa>(state.range(0));
    std::size_t next = 0;
    for (auto _ : state) {
        linears[next++ % kMatrices].matVec(x.data(), y.data(), *sharedPool(), isa);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["GBps"] =
        benchmark::Counter(static_cast<double>(state.iterations() * linears[0].weightBytes()) / 1e9,
                           benchmark::Counter::kIsRate);
    state.SetLabel(isaName(isa));
}
BENCHMARK(BM_QuantizedMatVec)
    ->Arg(static_cast<int>(Isa::Generic))
    ->Arg(static_cast<int>(Isa::Avx2))
    ->Arg(static_cast<int>(Isa::Avx512))
    ->UseRealTime();

} // namespace
} // namespace kelvor::toolkit
