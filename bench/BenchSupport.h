#pragma once

// What the inference benchmarks share: one thread pool, random quantised weights built in memory,
// and the machine's measured memory bandwidth and dense GEMM peak to set the figures against.

#include "toolkit/DType.h"
#include "toolkit/LanguageModel.h"
#include "toolkit/Linear.h"
#include "toolkit/SafetensorsWriter.h"
#include "toolkit/ThreadPool.h"
#include "toolkit/WeightStore.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <immintrin.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvor::toolkit::bench {

inline constexpr int kGroup = 64;

// The process's one pool, as the application runs models on it.
inline std::shared_ptr<ThreadPool> sharedPool() {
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

inline std::vector<std::byte> randomBytes(std::size_t count, std::uint64_t seed) {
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

// Random 4-bit codes in groups of 64 whose scales and biases keep each product near unit size;
// `stack` > 0 stacks that many matrices along a leading axis (the experts of a layer).
inline void addQuantized(WeightStore& store, const std::string& module, std::size_t rows, std::size_t cols,
                         std::uint64_t seed, std::size_t stack = 0) {
    const std::size_t count = std::max<std::size_t>(stack, 1);
    const auto shape = [&](std::size_t last) {
        return stack > 0 ? std::vector<std::size_t>{stack, rows, last} : std::vector<std::size_t>{rows, last};
    };
    store.addOwned(module + ".weight", DType::U32, shape(cols / 8),
                   randomBytes(count * rows * cols / 2, seed));
    const std::size_t groups = count * rows * cols / kGroup;
    std::vector<std::uint16_t> scales(groups,
                                      floatToBf16(0.02f / std::sqrt(static_cast<float>(cols) / 2560.0f)));
    std::vector<std::uint16_t> biases(groups,
                                      floatToBf16(-0.15f / std::sqrt(static_cast<float>(cols) / 2560.0f)));
    const auto asBytes = [](const std::vector<std::uint16_t>& v) {
        std::vector<std::byte> out(v.size() * 2);
        std::memcpy(out.data(), v.data(), out.size());
        return out;
    };
    store.addOwned(module + ".scales", DType::BF16, shape(cols / kGroup), asBytes(scales));
    store.addOwned(module + ".biases", DType::BF16, shape(cols / kGroup), asBytes(biases));
}

// A float tensor of one value.
inline void addFilled(WeightStore& store, const std::string& name, std::vector<std::size_t> shape,
                      float value) {
    std::size_t size = 1;
    for (const auto dim : shape) {
        size *= dim;
    }
    std::vector<float> values(size, value);
    std::vector<std::byte> bytes(size * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    store.addOwned(name, DType::F32, std::move(shape), std::move(bytes));
}

inline void addOnes(WeightStore& store, const std::string& name, std::size_t size) {
    addFilled(store, name, {size}, 1.0f);
}

// A size line of /proc/self/status ("VmRSS", "VmHWM") in bytes.
inline std::size_t processStatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) {
            return std::stoull(line.substr(key.size() + 1)) * 1024;
        }
    }
    return 0;
}

// Starts the process's peak resident size (VmHWM) again from what is resident now.
inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A model as a folder on disk (config.json and one safetensors file), as the application loads
// models: written under the system's temporary folder, removed with the object.
class TemporaryModelFolder {
public:
    TemporaryModelFolder(const std::string& name, const WeightStore& store, const nlohmann::json& config)
        : path_(std::filesystem::temp_directory_path() /
                ("kelvor-bench-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
        SafetensorsWriter writer;
        for (const auto& [tensor, view] : store.tensors()) {
            writer.add(tensor, view.dtype, view.shape, view.bytes);
        }
        writer.write(path_ / "model.safetensors");
        std::ofstream(path_ / "config.json") << config.dump();
    }
    TemporaryModelFolder(const TemporaryModelFolder&) = delete;
    TemporaryModelFolder& operator=(const TemporaryModelFolder&) = delete;
    ~TemporaryModelFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Loads the model of `folder` (its file in the page cache, as when a model is loaded again after
// its keep-alive) and decodes 8 tokens, once per iteration. load_s: until the model is ready;
// resident_GB: what the process holds more than before, after the tokens; peak_GB: its highest
// point during load and decode; file_GB: the weight file.
inline void measureLoad(benchmark::State& state, const std::filesystem::path& folder,
                        const LoadOptions& options, std::size_t vocab) {
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const double fileBytes = static_cast<double>(std::filesystem::file_size(folder / "model.safetensors"));
    double load = 0.0;
    double firstToken = 0.0;
    double tiles = 0.0;
    double resident = 0.0;
    double peak = 0.0;
    for (auto _ : state) {
        const double before = static_cast<double>(processStatusBytes("VmRSS"));
        resetPeakResident();
        const auto start = Clock::now();
        auto model = loadLanguageModel(folder, options);
        load += since(start);
        auto cache = model->makeCache();
        for (std::int32_t token = 0; token < 8; ++token) {
            const std::int32_t one[] = {token * 7919 % static_cast<std::int32_t>(vocab)};
            benchmark::DoNotOptimize(model->forward(one, cache).logits.data());
            if (token == 0) {
                firstToken += since(start);
            }
        }
        model->waitForDecodeTiles();
        tiles += since(start);
        resident += static_cast<double>(processStatusBytes("VmRSS")) - before;
        peak += static_cast<double>(processStatusBytes("VmHWM")) - before;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["load_s"] = load / runs;
    // From the start of the load: the first token's logits, and the decode tiles all in use (the
    // model decodes from the file's layout until then).
    state.counters["first_token_s"] = firstToken / runs;
    state.counters["tiles_ready_s"] = tiles / runs;
    // After the 8 tokens and the tiles.
    state.counters["resident_GB"] = resident / runs / 1e9;
    state.counters["peak_GB"] = peak / runs / 1e9;
    state.counters["file_GB"] = fileBytes / 1e9;
}

// Sums a range with 64-byte loads (the widest the processor has), as the decode kernels read.
__attribute__((target("avx512f"))) inline float sumWide(const float* data, std::size_t count) {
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

// The same with 32-byte loads, where the processor has no 64-byte ones.
__attribute__((target("avx2"))) inline float sumWide256(const float* data, std::size_t count) {
    __m256 a = _mm256_setzero_ps();
    __m256 b = _mm256_setzero_ps();
    __m256 c = _mm256_setzero_ps();
    __m256 d = _mm256_setzero_ps();
    for (std::size_t i = 0; i + 32 <= count; i += 32) {
        a = _mm256_add_ps(a, _mm256_loadu_ps(data + i));
        b = _mm256_add_ps(b, _mm256_loadu_ps(data + i + 8));
        c = _mm256_add_ps(c, _mm256_loadu_ps(data + i + 16));
        d = _mm256_add_ps(d, _mm256_loadu_ps(data + i + 24));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(c, d)));
    return std::accumulate(lanes, lanes + 8, 0.0f);
}

inline float sumNarrow(const float* data, std::size_t count) {
    float a = 0, b = 0, c = 0, d = 0;
    for (std::size_t i = 0; i + 4 <= count; i += 4) {
        a += data[i];
        b += data[i + 1];
        c += data[i + 2];
        d += data[i + 3];
    }
    return a + b + c + d;
}

// The widest sum the processor has.
inline float sumRange(const float* data, std::size_t count) {
    static const int width =
        __builtin_cpu_supports("avx512f") ? 64 : (__builtin_cpu_supports("avx2") ? 32 : 16);
    return width == 64 ? sumWide(data, count)
                       : (width == 32 ? sumWide256(data, count) : sumNarrow(data, count));
}

// One round of the bandwidth probe: the read bandwidth (GB/s) of the pool's active threads
// streaming through 512 MiB, far beyond the caches, each thread reading its own contiguous share
// with the widest loads the processor has.
inline double bandwidthRound() {
    const std::size_t count = std::size_t{1} << 27; // 512 MiB of floats
    static std::vector<float> buffer(count, 1.0f);
    auto& pool = *sharedPool();
    const std::size_t threads = pool.activeThreads();
    std::atomic<double> sink{0.0};
    const auto start = std::chrono::steady_clock::now();
    pool.parallelFor(
        threads,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t part = begin; part < end; ++part) {
                const float* data = buffer.data() + part * (count / threads);
                const float sum = sumRange(data, count / threads);
                sink = sink + sum;
            }
        },
        1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sink.load());
    return static_cast<double>(count * sizeof(float)) / seconds / 1e9;
}

// The best of 10 probe rounds at the pool's active thread count, measured once per count.
inline double measuredBandwidth() {
    static std::map<std::size_t, double> byThreads;
    const std::size_t threads = sharedPool()->activeThreads();
    if (const auto it = byThreads.find(threads); it != byThreads.end()) {
        return it->second;
    }
    double best = 0.0;
    for (int round = 0; round < 10; ++round) {
        best = std::max(best, bandwidthRound());
    }
    byThreads[threads] = best;
    return best;
}

// Dense fp32 GEMM throughput of OpenBLAS as the engine drives it (one call per pool thread), GFLOP/s.
inline double measuredGemmPeak() {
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

// The processor's fp32 multiply-add rate (GFLOP/s) on the pool's active threads: each runs
// independent chains of fused multiply-adds on registers, with the widest vectors it has. The
// ceiling no product can pass, where measuredGemmPeak is what OpenBLAS reaches.
// Ten chains of fused multiply-adds, each in a register of its own (named, not an array: an array
// would be kept in memory between steps), enough to keep both multiply-add units busy.
#define KELVOR_FMA_CHAINS(step)                                                                              \
    step(a0) step(a1) step(a2) step(a3) step(a4) step(a5) step(a6) step(a7) step(a8) step(a9)

__attribute__((target("avx2,fma"))) inline double fmaRound256(std::size_t steps) {
    const __m256 m = _mm256_set1_ps(0.9999999f);
    const __m256 c = _mm256_set1_ps(1e-7f);
#define KELVOR_FMA_START(v) __m256 v = _mm256_set1_ps(1.0f);
#define KELVOR_FMA_STEP(v) asm("vfmadd213ps %2, %1, %0" : "+x"(v) : "x"(m), "x"(c));
#define KELVOR_FMA_SUM(v) sum += _mm256_cvtss_f32(v);
    KELVOR_FMA_CHAINS(KELVOR_FMA_START)
    for (std::size_t s = 0; s < steps; ++s) {
        KELVOR_FMA_CHAINS(KELVOR_FMA_STEP)
    }
    float sum = 0.0f;
    KELVOR_FMA_CHAINS(KELVOR_FMA_SUM)
#undef KELVOR_FMA_START
#undef KELVOR_FMA_STEP
#undef KELVOR_FMA_SUM
    return sum;
}

__attribute__((target("avx512f"))) inline double fmaRound512(std::size_t steps) {
    const __m512 m = _mm512_set1_ps(0.9999999f);
    const __m512 c = _mm512_set1_ps(1e-7f);
#define KELVOR_FMA_START(v) __m512 v = _mm512_set1_ps(1.0f);
#define KELVOR_FMA_STEP(v) asm("vfmadd213ps %2, %1, %0" : "+v"(v) : "v"(m), "v"(c));
#define KELVOR_FMA_SUM(v) sum += _mm512_cvtss_f32(v);
    KELVOR_FMA_CHAINS(KELVOR_FMA_START)
    for (std::size_t s = 0; s < steps; ++s) {
        KELVOR_FMA_CHAINS(KELVOR_FMA_STEP)
    }
    float sum = 0.0f;
    KELVOR_FMA_CHAINS(KELVOR_FMA_SUM)
#undef KELVOR_FMA_START
#undef KELVOR_FMA_STEP
#undef KELVOR_FMA_SUM
    return sum;
}
#undef KELVOR_FMA_CHAINS

inline double measuredFmaPeak() {
    static const double peak = [] {
        const bool wide = __builtin_cpu_supports("avx512f");
        const double lanes = wide ? 16.0 : 8.0;
        // Small pieces, many to a thread, so one thread the system delays holds back little.
        constexpr std::size_t kSteps = std::size_t{1} << 20;
        auto& pool = *sharedPool();
        const std::size_t pieces = 32 * pool.activeThreads();
        double best = 0.0;
        for (int round = 0; round < 5; ++round) {
            std::atomic<double> sink{0.0};
            const auto start = std::chrono::steady_clock::now();
            pool.parallelFor(
                pieces,
                [&](std::size_t begin, std::size_t end, std::size_t) {
                    double sum = 0.0;
                    for (std::size_t i = begin; i < end; ++i) {
                        sum += wide ? fmaRound512(kSteps) : fmaRound256(kSteps);
                    }
                    sink = sink + sum;
                },
                1);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            benchmark::DoNotOptimize(sink.load());
            best = std::max(best, static_cast<double>(pieces) * kSteps * 10 * lanes * 2 / seconds / 1e9);
        }
        return best;
    }();
    return peak;
}

} // namespace kelvor::toolkit::bench
