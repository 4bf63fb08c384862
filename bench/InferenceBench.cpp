// Decode and prefill speed of the toolkit's engine on a Qwen3-4B-shaped model with random 4-bit
// weights built in memory, next to the machine's memory bandwidth measured in the same run at the
// same thread count, and the dense GEMM peak.

#include "BenchModel.h"
#include "toolkit/LanguageModel.h"
#include "toolkit/Linear.h"
#include "toolkit/Sampler.h"
#include "toolkit/kernels/Attention.h"
#include "toolkit/models/Qwen3Model.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <immintrin.h>
#include <map>
#include <memory>
#include <numeric>

namespace kelvor::toolkit {
namespace {

using namespace bench;

// Decoding at a fixed context of kKvLength tokens (each step feeds one token, samples the next with
// the backend's default settings, and cuts the cache back), on range(0) threads; range(1) = 1
// decodes in int8 from decode tiles (as the backend does), 2 in int8 from the file's own layout
// (no tiles), 0 in exact fp32.
//
// The machine is shared, and its read bandwidth moves with its neighbours' load, so the bandwidth is
// sampled through the run rather than once: 10 probe rounds before decoding, then one after every
// window of kWindow tokens, outside the timing. bandwidth_GBps is the best round;
// tokens_per_s is the whole run's rate and bandwidth_share its bytes read per second (weights and
// the cache attended to) against the best round; best_window_share sets the best window's rate
// against the same round (both the quiet moments of the run). matched_share averages each window's
// rate against the single round that follows it: decode and probe under the same neighbours.
constexpr std::size_t kKvLength = 512;
constexpr std::size_t kWindow = 8;

// The cache of a kKvLength-token prompt, filled once per model on all threads (the benchmark
// library runs a benchmark several times; a 1-thread prefill each time would dominate the run).
KVCache& prefilledCache(const std::shared_ptr<const Qwen3Model>& model) {
    static std::map<const Qwen3Model*, KVCache> caches;
    if (const auto it = caches.find(model.get()); it != caches.end()) {
        return it->second;
    }
    auto cache = model->makeCache();
    std::vector<std::int32_t> prompt(kKvLength);
    for (std::size_t i = 0; i < kKvLength; ++i) {
        prompt[i] = static_cast<std::int32_t>((i * 7919) % kVocab);
    }
    model->forward(prompt, cache);
    return caches.emplace(model.get(), std::move(cache)).first->second;
}

void BM_Decode(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto model =
        benchModel(state.range(1) == 1 ? DecodeKind::tiles
                                       : (state.range(1) == 2 ? DecodeKind::inPlace : DecodeKind::exact));
    auto& cache = prefilledCache(model);
    const ActiveThreads threads(static_cast<std::size_t>(state.range(0)));
    double bandwidth = 0.0;
    const auto probe = [&] { bandwidth = std::max(bandwidth, bandwidthRound() * 1e9); };
    // The best of 10 rounds before decoding, then one round after every window.
    for (int round = 0; round < 10; ++round) {
        probe();
    }
    std::int32_t token = 7;
    ForwardResult result;
    // The backend's default generation settings: temperature 0.3, top-p 1, no top-k, no penalty.
    SamplingSettings sampling;
    sampling.temperature = 0.3f;
    sampling.seed = 1;
    Sampler sampler(sampling);
    std::size_t inWindow = 0;
    double bestWindow = 0.0;
    double matchedShares = 0.0; // per window, in tokens per byte of the round after it
    std::size_t windows = 0;
    auto windowStart = Clock::now();
    for (auto _ : state) {
        const std::int32_t next[] = {token};
        model->forwardInto(next, cache, {}, result);
        token = sampler.sample(result.logits);
        cache.truncate(kKvLength);
        if (++inWindow == kWindow) {
            const double seconds = std::chrono::duration<double>(Clock::now() - windowStart).count();
            bestWindow = std::max(bestWindow, static_cast<double>(kWindow) / seconds);
            state.PauseTiming();
            const double round = bandwidthRound() * 1e9;
            bandwidth = std::max(bandwidth, round);
            matchedShares += static_cast<double>(kWindow) / seconds / round;
            ++windows;
            state.ResumeTiming();
            inWindow = 0;
            windowStart = Clock::now();
        }
    }
    // A token reads every weight once and the cache of every position it attends to.
    const double weightBytes = static_cast<double>(model->weightBytesPerToken());
    const double cacheBytes = static_cast<double>(cache.bytesPerToken() * (kKvLength + 1));
    const double bytes = weightBytes + cacheBytes;
    state.counters["tokens_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Bytes read per second as a share of the best probe round; weight_share counts the weights only.
    state.counters["bandwidth_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * bytes / bandwidth, benchmark::Counter::kIsRate);
    state.counters["weight_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * weightBytes / bandwidth, benchmark::Counter::kIsRate);
    state.counters["best_window_tokens_per_s"] = bestWindow;
    state.counters["best_window_share"] = bestWindow * bytes / bandwidth;
    state.counters["matched_share"] =
        windows > 0 ? matchedShares / static_cast<double>(windows) * bytes : 0.0;
    state.counters["weight_GB_per_token"] = weightBytes / 1e9;
    state.counters["cache_GB_per_token"] = cacheBytes / 1e9;
    state.counters["bandwidth_GBps"] = bandwidth / 1e9;
    state.counters["limit_tokens_per_s"] = bandwidth / bytes;
    state.counters["kv_length"] = static_cast<double>(kKvLength);
    state.counters["threads"] = static_cast<double>(sharedPool()->activeThreads());
}
BENCHMARK(BM_Decode)
    ->ArgNames({"threads", "int8"})
    ->Args({8, 1})
    ->Args({1, 1})
    ->Args({8, 2})
    ->Args({1, 2})
    ->Args({8, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->UseRealTime();

// Loading the Qwen3-4B-shaped model from its folder and decoding 8 tokens (see measureLoad);
// range(0) = 1 makes int8 decode tiles, after the load as the backend does (range(1) = 1) or during
// it (0).
void BM_LoadFromFile(benchmark::State& state) {
    LoadOptions options;
    options.pool = sharedPool();
    options.int8Decode = state.range(0) != 0;
    if (state.range(1) == 0) {
        options.backgroundTilesFromBytes = 0;
    }
    measureLoad(state, modelFolder(ModelShape{}), options, kVocab);
}
BENCHMARK(BM_LoadFromFile)
    ->ArgNames({"int8", "background"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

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

// One prompt product of 512 tokens with a feed-forward matrix of the Qwen3-4B shape (9728 x 2560,
// 4-bit): int8 input in one pass (range(0) = 1), in two passes (2, as Qwen3.5 models run their
// dense prompt products), or exact fp32 (0). The cost of the second pass beside the first.
void BM_PromptProduct(benchmark::State& state) {
    constexpr std::size_t kTokens = 512;
    WeightStore store;
    QuantizationConfig quantization;
    quantization.defaults = QuantSpec{4, kGroup};
    addQuantized(store, "w", kIntermediate, kHidden, 5);
    auto linear = Linear::load(store, "w", kIntermediate, kHidden, quantization);
    linear.setFinePromptInput(state.range(0) == 2);
    std::vector<float> x(kTokens * kHidden), y(kTokens * kIntermediate);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>((i * 7919) % 1000) / 500.0f - 1.0f;
    }
    for (auto _ : state) {
        linear.matMul(x.data(), kTokens, y.data(), *sharedPool(), bestIsa(), state.range(0) != 0);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["tokens_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kTokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PromptProduct)
    ->ArgName("passes")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace kelvor::toolkit

namespace kelvor::toolkit {
namespace {

std::string decodeLabel(const Linear& linear) {
    const std::string kernels = std::string(" (") + int8KernelsName(linear.int8Kernels()) + ")";
    return linear.int8Decode() ? "int8" + kernels
                               : (linear.int8DecodeInPlace() ? "int8 in place" + kernels : "fp32");
}

// Quantised matrix-vector products over MLP-sized 4-bit matrices, eight of them in turn so the
// weights stream from memory as in decoding: the decode kernel in isolation. (The int8 path takes
// the input quantisation inside the timed product, as decoding does.)
void BM_QuantizedMatVec(benchmark::State& state) {
    constexpr int kMatrices = 8;
    const auto isa = static_cast<Isa>(state.range(0));
    WeightStore store;
    QuantizationConfig quantization;
    quantization.defaults = QuantSpec{4, kGroup};
    std::vector<Linear> linears;
    for (int i = 0; i < kMatrices; ++i) {
        addQuantized(store, "w" + std::to_string(i), kIntermediate, kHidden, 3 + i);
    }
    for (int i = 0; i < kMatrices; ++i) {
        linears.push_back(Linear::load(store, "w" + std::to_string(i), kIntermediate, kHidden, quantization));
        linears.back().setInt8Decode(state.range(1) == 1, *sharedPool(), isa);
        linears.back().setInt8DecodeInPlace(state.range(1) == 2, isa);
    }
    const ActiveThreads threads(static_cast<std::size_t>(state.range(2)));
    std::vector<float> x(kHidden, 0.5f), y(kIntermediate);
    std::size_t next = 0;
    for (auto _ : state) {
        linears[next++ % kMatrices].matVec(x.data(), y.data(), *sharedPool(), isa);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["GBps"] =
        benchmark::Counter(static_cast<double>(state.iterations() * linears[0].weightBytes()) / 1e9,
                           benchmark::Counter::kIsRate);
    state.SetLabel(std::string(isaName(isa)) + " " + decodeLabel(linears[0]));
}

// Arguments: instruction set, int8 (1 from tiles, 2 from the file's layout), threads: the fp32
// kernels of every set the processor has on 8 threads, and every int8 kernel set on 8 and 1 (the
// best set last).
void quantizedMatVecArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"isa", "int8", "threads"});
    for (const Isa isa : supportedIsas()) {
        bench->Args({static_cast<int>(isa), 0, 8});
    }
    bench->Args({static_cast<int>(bestIsa()), 0, 1});
    for (const Isa isa : int8KernelIsas()) {
        for (const int int8 : {1, 2}) {
            for (const int threads : {8, 1}) {
                bench->Args({static_cast<int>(isa), int8, threads});
            }
        }
    }
}
BENCHMARK(BM_QuantizedMatVec)->Apply(quantizedMatVecArgs)->UseRealTime();

// The same product on one thread over a matrix that stays in the core's cache: the kernel's compute
// rate without memory traffic, which must stay well above a core's share of the bandwidth.
void BM_QuantizedMatVecInCache(benchmark::State& state) {
    constexpr std::size_t kRows = 512;
    const auto isa = static_cast<Isa>(state.range(0));
    WeightStore store;
    QuantizationConfig quantization;
    quantization.defaults = QuantSpec{4, kGroup};
    addQuantized(store, "w", kRows, kHidden, 11);
    auto linear = Linear::load(store, "w", kRows, kHidden, quantization);
    linear.setInt8Decode(state.range(1) == 1, *sharedPool(), isa);
    linear.setInt8DecodeInPlace(state.range(1) == 2, isa);
    const ActiveThreads threads(1);
    std::vector<float> x(kHidden, 0.5f), y(kRows);
    for (auto _ : state) {
        linear.matVec(x.data(), y.data(), *sharedPool(), isa);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["GBps"] = benchmark::Counter(
        static_cast<double>(state.iterations() * linear.weightBytes()) / 1e9, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(isaName(isa)) + " " + decodeLabel(linear));
}
// Arguments: instruction set, int8 (1 from tiles, 2 from the file's layout): the best set's fp32
// kernel and every int8 kernel set.
void inCacheArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"isa", "int8"});
    bench->Args({static_cast<int>(bestIsa()), 0});
    for (const Isa isa : int8KernelIsas()) {
        bench->Args({static_cast<int>(isa), 1});
        bench->Args({static_cast<int>(isa), 2});
    }
}
BENCHMARK(BM_QuantizedMatVecInCache)->Apply(inCacheArgs)->UseRealTime();

// One fork/join of the pool over a decode-sized job with next to no work: the cost a decoded token
// pays about 180 times.
void BM_PoolJob(benchmark::State& state) {
    const ActiveThreads threads(static_cast<std::size_t>(state.range(0)));
    std::vector<float> out(9728);
    for (auto _ : state) {
        sharedPool()->parallelFor(
            out.size(),
            [&](std::size_t begin, std::size_t end, std::size_t) {
                for (std::size_t i = begin; i < end; ++i) {
                    out[i] += 1.0f;
                }
            },
            16);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PoolJob)->ArgName("threads")->Arg(8)->Arg(4)->UseRealTime();

// Uniform random values in [-0.5, 0.5) from a fixed seed.
class RandomValues {
public:
    explicit RandomValues(std::uint64_t seed) : seed_(seed) {}
    float operator()() {
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(seed_ >> 40) / static_cast<float>(1 << 24) - 0.5f;
    }

private:
    std::uint64_t seed_;
};

// A cache of `positions` random keys and values in every layer and head.
KVCache filledCache(std::size_t layers, std::size_t kvHeads, std::size_t headDim, std::size_t positions,
                    KVCacheStorage storage, RandomValues& next) {
    KVCache cache(layers, kvHeads, headDim, std::max<std::size_t>(4096, positions), storage);
    cache.reserveAppend(positions);
    std::vector<float> key(headDim), value(headDim);
    for (std::size_t l = 0; l < layers; ++l) {
        for (std::size_t h = 0; h < kvHeads; ++h) {
            for (std::size_t p = 0; p < positions; ++p) {
                std::generate(key.begin(), key.end(), std::ref(next));
                std::generate(value.begin(), value.end(), std::ref(next));
                cache.write(l, h, p, key.data(), value.data());
            }
        }
    }
    cache.commitAppend(positions);
    return cache;
}

// Attention of one decoded token over kKvLength cached positions in every layer of the
// Qwen3-4B shape (bf16 cache, 32 query heads over 8 key-value heads), on range(0) threads: the part
// of a decode step that reads the cache rather than the weights.
void BM_DecodeAttention(benchmark::State& state) {
    constexpr std::size_t kLayers = 36, kHeads = 32, kKvHeads = 8, kHeadDim = 128;
    RandomValues next(3);
    const auto cache = filledCache(kLayers, kKvHeads, kHeadDim, kKvLength + 1, KVCacheStorage::bf16, next);
    std::vector<float> queries(kHeads * kHeadDim), out(kHeads * kHeadDim);
    std::generate(queries.begin(), queries.end(), std::ref(next));
    const ActiveThreads threads(static_cast<std::size_t>(state.range(0)));
    // Cold: the cache is pushed out of every cache level before each pass, as a decoded token's
    // weights push it out between its uses.
    const bool cold = state.range(1) != 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            benchmark::DoNotOptimize(bandwidthRound());
            benchmark::DoNotOptimize(bandwidthRound());
            state.ResumeTiming();
        }
        for (std::size_t l = 0; l < kLayers; ++l) {
            causalAttention(cache, l, kHeads, queries.data(), 1, kKvLength, out.data(), *sharedPool());
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double bytes = static_cast<double>(cache.bytesPerToken() * (kKvLength + 1));
    state.counters["cache_GBps"] = benchmark::Counter(static_cast<double>(state.iterations()) * bytes / 1e9,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAttention)
    ->ArgNames({"threads", "cold"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The light model's full-attention layers (Qwen3.5-4B: 8 layers, 16 query heads over 4 key-value
// heads of 256) for one decoded token at range(1) cached positions, from its 4-bit cache
// (range(2) = 1) or a bf16 one, on range(0) threads.
void BM_LightModelAttention(benchmark::State& state) {
    constexpr std::size_t kLayers = 8, kHeads = 16, kKvHeads = 4, kHeadDim = 256;
    const auto positions = static_cast<std::size_t>(state.range(1));
    const auto storage = state.range(2) != 0 ? KVCacheStorage::q4 : KVCacheStorage::bf16;
    RandomValues next(5);
    const auto cache = filledCache(kLayers, kKvHeads, kHeadDim, positions + 1, storage, next);
    std::vector<float> queries(kHeads * kHeadDim), out(kHeads * kHeadDim);
    std::generate(queries.begin(), queries.end(), std::ref(next));
    const ActiveThreads threads(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (std::size_t l = 0; l < kLayers; ++l) {
            causalAttention(cache, l, kHeads, queries.data(), 1, positions, out.data(), *sharedPool());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cache_MB_per_token"] = static_cast<double>(cache.bytesPerToken() * (positions + 1)) / 1e6;
}
BENCHMARK(BM_LightModelAttention)
    ->ArgNames({"threads", "positions", "q4"})
    ->Args({8, 4096, 1})
    ->Args({8, 4096, 0})
    ->Args({8, 16384, 1})
    ->Args({8, 16384, 0})
    ->Args({1, 4096, 1})
    ->Args({1, 4096, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Sampling one token from Qwen3's vocabulary with the backend's default settings (softmax at
// temperature 0.3) and, for comparison, with top-p 0.9 and top-k 40.
void BM_Sample(benchmark::State& state) {
    std::vector<float> logits(kVocab);
    std::uint64_t seed = 5;
    for (auto& value : logits) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        value = static_cast<float>(seed >> 40) / static_cast<float>(1 << 24) * 20.0f - 10.0f;
    }
    SamplingSettings settings;
    settings.temperature = 0.3f;
    if (state.range(0) != 0) {
        settings.topP = 0.9f;
        settings.topK = 40;
    }
    Sampler sampler(settings);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sampler.sample(logits));
    }
}
BENCHMARK(BM_Sample)->ArgName("filtered")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace kelvor::toolkit
