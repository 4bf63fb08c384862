// Decode and prefill speed of the toolkit's engine on a Qwen3-4B-shaped model with random 4-bit
// weights built in memory, next to the machine's memory bandwidth measured in the same run at the
// same thread count, and the dense GEMM peak.

#include "toolkit/Linear.h"
#include "toolkit/Qwen3Model.h"
#include "toolkit/Sampler.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <chrono>
#include <cstring>
#include <immintrin.h>
#include <map>
#include <memory>
#include <numeric>

namespace kelvor::toolkit {
namespace {

constexpr std::size_t kHidden = 2560;
constexpr std::size_t kLayers = 36;
constexpr std::size_t kHeads = 32;
constexpr std::size_t kKvHeads = 8;
constexpr std::size_t kHeadDim = 128;
constexpr std::size_t kIntermediate = 9728;
constexpr std::size_t kVocab = 151936;
constexpr int kGroup = 64;

std::shared_ptr<ThreadPool> sharedPool() {
    return ThreadPool::processPool();
}

// Runs the pool with `threads` threads for one benchmark, then restores it.
class ActiveThreads {
public:
    explicit ActiveThreads(std::size_t threads) { sharedPool()->setActiveThreads(threads); }
    ActiveThreads(const ActiveThreads&) = delete;
    ActiveThreads& operator=(const ActiveThreads&) = delete;
    ~ActiveThreads() { sharedPool()->setActiveThreads(sharedPool()->size()); }
};

std::vector<std::byte> randomBytes(std::size_t count, std::uint64_t seed) {
    std::vector<std::byte> bytes(count);
    sharedPool()->parallelFor(
        count / 8,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + begin + 1;
            for (std::size_t i = begin; i < end; ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(bytes.data() + i * 8, &state, 8);
            }
        },
        1 << 16);
    return bytes;
}

void addQuantized(WeightStore& store, const std::string& module, std::size_t rows, std::size_t cols,
                  std::uint64_t seed) {
    store.addOwned(module + ".weight", DType::U32, {rows, cols / 8}, randomBytes(rows * cols / 2, seed));
    const std::size_t groups = rows * cols / kGroup;
    std::vector<std::uint16_t> scales(groups,
                                      floatToBf16(0.02f / std::sqrt(static_cast<float>(cols) / 2560.0f)));
    std::vector<std::uint16_t> biases(groups,
                                      floatToBf16(-0.15f / std::sqrt(static_cast<float>(cols) / 2560.0f)));
    const auto asBytes = [](const std::vector<std::uint16_t>& v) {
        std::vector<std::byte> out(v.size() * 2);
        std::memcpy(out.data(), v.data(), out.size());
        return out;
    };
    store.addOwned(module + ".scales", DType::BF16, {rows, cols / kGroup}, asBytes(scales));
    store.addOwned(module + ".biases", DType::BF16, {rows, cols / kGroup}, asBytes(biases));
}

void addOnes(WeightStore& store, const std::string& name, std::size_t size) {
    std::vector<float> ones(size, 1.0f);
    std::vector<std::byte> bytes(size * 4);
    std::memcpy(bytes.data(), ones.data(), bytes.size());
    store.addOwned(name, DType::F32, {size}, std::move(bytes));
}

std::shared_ptr<const Qwen3Model> buildModel(bool int8Decode) {
    {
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
        options.int8Decode = int8Decode;
        return Qwen3Model::create(std::move(config), std::move(store), options);
    }
}

// The model as the backend runs it (int8 decode), and on demand one decoding in exact fp32.
std::shared_ptr<const Qwen3Model> benchModel(bool int8Decode = true) {
    if (int8Decode) {
        static const auto model = buildModel(true);
        return model;
    }
    static const auto exact = buildModel(false);
    return exact;
}

// Sums a range with 64-byte loads (the widest the processor has), as the decode kernels read.
__attribute__((target("avx512f"))) float sumWide(const float* data, std::size_t count) {
    __m512 a = _mm512_setzero_ps();
    __m512 b = _mm512_setzero_ps();
    __m512 c = _mm512_setzero_ps();
    __m512 d = _mm512_setzero_ps();
    for (std::size_t i = 0; i + 64 <= count; i += 64) {
        a = _mm512_add_ps(a, _mm512_loadu_ps(data + i));
        b = _mm512_add_ps(b, _mm512_loadu_ps(data + i + 16));
        c = _mm512_add_ps(c, _mm512_loadu_ps(data + i + 32));
        d = _mm512_add_ps(d, _mm512_loadu_ps(data + i + 48));
    }
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, _mm512_add_ps(_mm512_add_ps(a, b), _mm512_add_ps(c, d)));
    return std::accumulate(lanes, lanes + 16, 0.0f);
}

float sumNarrow(const float* data, std::size_t count) {
    float a = 0, b = 0, c = 0, d = 0;
    for (std::size_t i = 0; i + 4 <= count; i += 4) {
        a += data[i];
        b += data[i + 1];
        c += data[i + 2];
        d += data[i + 3];
    }
    return a + b + c + d;
}

// Read bandwidth (GB/s) of the pool's active threads streaming through 512 MiB, far beyond the
// caches: the best of 10 rounds, each thread reading its own contiguous share with wide loads.
double measuredBandwidth() {
    static std::map<std::size_t, double> byThreads;
    const std::size_t threads = sharedPool()->activeThreads();
    if (const auto it = byThreads.find(threads); it != byThreads.end()) {
        return it->second;
    }
    const std::size_t count = std::size_t{1} << 27; // 512 MiB of floats
    static std::vector<float> buffer(count, 1.0f);
    const bool wide = __builtin_cpu_supports("avx512f");
    auto& pool = *sharedPool();
    double best = 0.0;
    for (int round = 0; round < 10; ++round) {
        std::atomic<double> sink{0.0};
        const auto start = std::chrono::steady_clock::now();
        pool.parallelFor(
            threads,
            [&](std::size_t begin, std::size_t end, std::size_t) {
                for (std::size_t part = begin; part < end; ++part) {
                    const float* data = buffer.data() + part * (count / threads);
                    const float sum =
                        wide ? sumWide(data, count / threads) : sumNarrow(data, count / threads);
                    sink = sink + sum;
                }
            },
            1);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(count * sizeof(float)) / seconds / 1e9);
        benchmark::DoNotOptimize(sink.load());
    }
    byThreads[threads] = best;
    return best;
}

// Dense fp32 GEMM throughput of OpenBLAS as the engine drives it (one call per pool thread), GFLOP/s.
double measuredGemmPeak() {
    static const double peak = [] {
        useSingleThreadedBlas();
        const int m = 512;
        const int n = 9728;
        const int k = 2560;
        std::vector<float> a(std::size_t(m) * k, 0.5f), b(std::size_t(n) * k, 0.25f), c(std::size_t(m) * n);
        double best = 0.0;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            sharedPool()->parallelFor(
                std::size_t(n),
                [&](std::size_t begin, std::size_t end, std::size_t) {
                    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, static_cast<int>(end - begin), k,
                                1.0f, a.data(), k, b.data() + begin * k, k, 0.0f, c.data() + begin, n);
                },
                64);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, 2.0 * m * n * k / seconds / 1e9);
        }
        return best;
    }();
    return peak;
}

// Decoding at a fixed context of kKvLength tokens (each step feeds one token, samples the next with
// the backend's default settings, and cuts the cache back), on range(0) threads; range(1) = 0
// decodes in exact fp32 instead of int8.
constexpr std::size_t kKvLength = 512;

void BM_Decode(benchmark::State& state) {
    const ActiveThreads threads(static_cast<std::size_t>(state.range(0)));
    const auto model = benchModel(state.range(1) != 0);
    const double bandwidth = measuredBandwidth() * 1e9;
    auto cache = model->makeCache();
    std::vector<std::int32_t> prompt(kKvLength);
    for (std::size_t i = 0; i < kKvLength; ++i) {
        prompt[i] = static_cast<std::int32_t>((i * 7919) % kVocab);
    }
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
        cache.truncate(kKvLength);
    }
    const double bytes = static_cast<double>(model->weightBytesPerToken());
    state.counters["tokens_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Weight bytes per second as a share of the measured bandwidth.
    state.counters["bandwidth_share"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * bytes / bandwidth, benchmark::Counter::kIsRate);
    state.counters["weight_GB_per_token"] = bytes / 1e9;
    state.counters["bandwidth_GBps"] = bandwidth / 1e9;
    state.counters["limit_tokens_per_s"] = bandwidth / bytes;
    state.counters["kv_length"] = static_cast<double>(kKvLength);
    state.counters["threads"] = static_cast<double>(sharedPool()->activeThreads());
}
BENCHMARK(BM_Decode)
    ->ArgNames({"threads", "int8"})
    ->Args({8, 1})
    ->Args({1, 1})
    ->Args({8, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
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

} // namespace
} // namespace kelvor::toolkit

namespace kelvor::toolkit {
namespace {

// Quantised matrix-vector products over MLP-sized 4-bit matrices, eight of them in turn so the
// weights stream from memory as in decoding: the decode kernel in isolation. (The int8 path takes
// the input quantisation inside the timed product, as decoding does.)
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
        linears.back().setInt8Decode(state.range(1) != 0);
    }
    const ActiveThreads threads(static_cast<std::size_t>(state.range(2)));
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
    state.SetLabel(std::string(isaName(isa)) + (linears[0].int8Decode() ? " int8" : " fp32"));
}
// Arguments: instruction set, int8 input, threads.
BENCHMARK(BM_QuantizedMatVec)
    ->ArgNames({"isa", "int8", "threads"})
    ->Args({static_cast<int>(Isa::Generic), 0, 8})
    ->Args({static_cast<int>(Isa::Avx2), 0, 8})
    ->Args({static_cast<int>(Isa::Avx512), 0, 8})
    ->Args({static_cast<int>(Isa::Avx512), 1, 8})
    ->Args({static_cast<int>(Isa::Avx512), 0, 1})
    ->Args({static_cast<int>(Isa::Avx512), 1, 1})
    ->UseRealTime();

// The same product on one thread over a matrix that stays in the core's cache: the kernel's compute
// rate without memory traffic, which must stay well above a core's share of the bandwidth.
void BM_QuantizedMatVecInCache(benchmark::State& state) {
    constexpr std::size_t kRows = 512;
    WeightStore store;
    QuantizationConfig quantization;
    quantization.defaults = QuantSpec{4, kGroup};
    addQuantized(store, "w", kRows, kHidden, 11);
    auto linear = Linear::load(store, "w", kRows, kHidden, quantization);
    linear.setInt8Decode(state.range(0) != 0);
    const ActiveThreads threads(1);
    std::vector<float> x(kHidden, 0.5f), y(kRows);
    for (auto _ : state) {
        linear.matVec(x.data(), y.data(), *sharedPool(), Isa::Avx512);
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["GBps"] = benchmark::Counter(
        static_cast<double>(state.iterations() * linear.weightBytes()) / 1e9, benchmark::Counter::kIsRate);
    state.SetLabel(linear.int8Decode() ? "int8" : "fp32");
}
BENCHMARK(BM_QuantizedMatVecInCache)->ArgName("int8")->Arg(0)->Arg(1)->UseRealTime();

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
