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

using bench::addQuantized;
using bench::benchModel;
using bench::kGroup;
using bench::kHidden;
using bench::kIntermediate;
using bench::kVocab;
using bench::sharedPool;

// Read bandwidth of all threads streaming through a buffer far larger than the caches (GB/s).
double measuredBandwidth() {
    static const double bandwidth = [] {
        const std::size_t count = std::size_t{1} << 28; // 1 GiB of floats
        std::vector<float> buffer(count, 1.0f);
        auto& pool = *sharedPool();
        double best = 0.0;
        for (int round = 0; round < 3; ++round) {
            std::atomic<double> sink{0.0};
            const auto start = std::chrono::steady_clock::now();
            pool.parallelFor(
                count,
                [&](std::size_t begin, std::size_t end, std::size_t) {
                    float a = 0, b = 0, c = 0, d = 0;
                    for (std::size_t i = begin; i + 4 <= end; i += 4) {
                        a += buffer[i];
                        b += buffer[i + 1];
                        c += buffer[i + 2];
                        d += buffer[i + 3];
                    }
                    sink = sink + (a + b + c + d);
                },
                1 << 20);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, static_cast<double>(count * sizeof(float)) / seconds / 1e9);
            benchmark::DoNotOptimize(sink.load());
        }
        return best;
    }();
    return bandwidth;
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
