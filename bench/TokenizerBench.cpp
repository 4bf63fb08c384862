#include "Qwen3Vocabulary.h"
#include "toolkit/tokenizer/Tokenizer.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>

// Encoding and decoding speed on the Qwen3 vocabulary, which
// scripts/setup-deps.sh installs into the dependency cache.

namespace {

// Heap bytes in use and their high-water mark, kept by the replaced operator new below.
std::atomic<std::size_t> heapInUse{0};
std::atomic<std::size_t> heapPeak{0};

// Each block carries its size in a header aligned like the default allocation.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* countedAllocate(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = heapInUse.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return static_cast<std::byte*>(block) + kHeader;
}

void countedRelease(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    void* block = static_cast<std::byte*>(pointer) - kHeader;
    heapInUse.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    return countedAllocate(size);
}
void* operator new[](std::size_t size) {
    return countedAllocate(size);
}
void operator delete(void* pointer) noexcept {
    countedRelease(pointer);
}
void operator delete[](void* pointer) noexcept {
    countedRelease(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    countedRelease(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    countedRelease(pointer);
}

namespace {

using kelvor::toolkit::Tokenizer;
using kelvor::toolkit::bench::qwen3VocabularyFolder;

const Tokenizer* qwen3() {
    static const std::unique_ptr<Tokenizer> tokenizer = []() -> std::unique_ptr<Tokenizer> {
        if (!std::filesystem::exists(qwen3VocabularyFolder() / "tokenizer.json")) {
            return nullptr;
        }
        return std::make_unique<Tokenizer>(Tokenizer::fromFolder(qwen3VocabularyFolder()));
    }();
    return tokenizer.get();
}

// About 100 KB of prose, code, accents, CJK and emoji.
std::string longPrompt() {
    std::string text;
    while (text.size() < 100'000) {
        text += "<|im_start|>user\nThe quick brown fox, a café in Zürich, 日本語のテキスト 😀 — it's fine.\n"
                "int main() { return f(42) + 3.14; }\n<|im_end|>\n";
    }
    return text;
}

void BM_LoadQwen3(benchmark::State& state) {
    if (!std::filesystem::exists(qwen3VocabularyFolder() / "tokenizer.json")) {
        state.SkipWithError("Qwen3 tokenizer missing: run scripts/setup-deps.sh");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tokenizer::fromFolder(qwen3VocabularyFolder()));
    }
}
BENCHMARK(BM_LoadQwen3)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Encode100KB(benchmark::State& state) {
    const Tokenizer* tokenizer = qwen3();
    if (tokenizer == nullptr) {
        state.SkipWithError("Qwen3 tokenizer missing: run scripts/setup-deps.sh");
        return;
    }
    const std::string text = longPrompt();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizer->encode(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Encode100KB)->Unit(benchmark::kMillisecond);

void BM_Decode100KB(benchmark::State& state) {
    const Tokenizer* tokenizer = qwen3();
    if (tokenizer == nullptr) {
        state.SkipWithError("Qwen3 tokenizer missing: run scripts/setup-deps.sh");
        return;
    }
    const std::vector<kelvor::toolkit::TokenId> ids = tokenizer->encode(longPrompt());
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizer->decode(ids));
    }
}
BENCHMARK(BM_Decode100KB)->Unit(benchmark::kMillisecond);

// One pre-tokenized word made of a run of one character (newlines, spaces),
// 64 KB to 1 MB: the time per byte must stay flat as the run grows.
void BM_EncodeRunOfOneCharacter(benchmark::State& state) {
    const Tokenizer* tokenizer = qwen3();
    if (tokenizer == nullptr) {
        state.SkipWithError("Qwen3 tokenizer missing: run scripts/setup-deps.sh");
        return;
    }
    const std::string text(static_cast<std::size_t>(state.range(0)), '\n');
    for (auto _ : state) {
        benchmark::DoNotOptimize(tokenizer->encode(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EncodeRunOfOneCharacter)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Peak heap growth while encoding a 4 MB document without special tokens (one long segment, as a
// large attachment is), per input byte: the ids themselves take about 1.3 bytes per byte of this
// text and normalisation one copy; the pre-tokenizer must add little beyond them.
void BM_EncodePeakMemory(benchmark::State& state) {
    const Tokenizer* tokenizer = qwen3();
    if (tokenizer == nullptr) {
        state.SkipWithError("Qwen3 tokenizer missing: run scripts/setup-deps.sh");
        return;
    }
    std::string text;
    while (text.size() < 4'000'000) {
        text += "The quick brown fox, a café in Zürich, 日本語のテキスト 😀 — it's fine.\n"
                "int main() { return f(42) + 3.14; }\n";
    }
    double perByte = 0.0;
    std::size_t idBytes = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse.load();
        heapPeak.store(before);
        const auto ids = tokenizer->encode(text);
        idBytes = ids.size() * sizeof(ids[0]);
        perByte = static_cast<double>(heapPeak.load() - before) / static_cast<double>(text.size());
    }
    state.counters["peak_bytes_per_input_byte"] = perByte;
    state.counters["id_bytes_per_input_byte"] =
        static_cast<double>(idBytes) / static_cast<double>(text.size());
}
BENCHMARK(BM_EncodePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
