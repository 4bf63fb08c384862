// The language-model backend end to end (prompt rendering, encoding, pool lease, inference lock,
// prefill, decode, detokenizing, post-processing) on the Qwen3-4B-shaped random model, next to the
// engine's own generation loop on the same prompt: the backend's overhead per token. The same pair
// on a small model measures that overhead in microseconds, where the model's own time no longer
// hides it (and where machine noise matters less).

#include "BenchModel.h"
#include "models/MLXBackend.h"
#include "models/PromptEncoding.h"
#include "toolkit/Generation.h"
#include "toolkit/tokenizer/ByteLevelAlphabet.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace kelvor {
namespace {

constexpr std::int64_t decodeTokens = 64;

// One token per byte plus the ChatML control tokens.
std::shared_ptr<const ModelTokenizerBridge> byteTokenizer() {
    using nlohmann::json;
    json vocab = json::object();
    for (int b = 0; b < 256; ++b) {
        vocab[toolkit::ByteLevelAlphabet::instance().encode(std::string(1, static_cast<char>(b)))] = b;
    }
    json added = json::array();
    int id = 256;
    for (const char* content : {"<|endoftext|>", "<|im_start|>", "<|im_end|>", "<think>", "</think>"}) {
        added.push_back({{"id", id++}, {"content", content}, {"special", true}, {"normalized", false}});
    }
    const json tokenizer = {
        {"added_tokens", added},
        {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
        {"decoder", {{"type", "ByteLevel"}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", json::array()}}}};
    return std::make_shared<const ModelTokenizerBridge>(std::make_shared<const toolkit::Tokenizer>(
        toolkit::Tokenizer::fromFiles({tokenizer.dump(), "", ""})));
}

enum class Size { full, small };

const std::shared_ptr<const ModelContainer>& container(Size size = Size::full) {
    static const auto full = std::make_shared<const ModelContainer>(
        ModelContainer{toolkit::bench::benchModel(), byteTokenizer(), nullptr});
    static const auto small = std::make_shared<const ModelContainer>(
        ModelContainer{toolkit::bench::buildModel({256, 2, 4, 2, 64, 512, 512}), byteTokenizer(), nullptr});
    return size == Size::full ? full : small;
}

MLXBackend& backend(Size size = Size::full) {
    const auto make = [](Size which) {
        MLXBackendOptions options;
        options.threadPool = toolkit::bench::sharedPool();
        options.defaultTemperature = 0.0;
        options.chatLoader = [which](const std::string&) { return container(which); };
        return options;
    };
    static MLXBackend full(make(Size::full));
    static MLXBackend small(make(Size::small));
    return size == Size::full ? full : small;
}

GenerationOptions request(std::string text, std::int64_t maxTokens) {
    GenerationOptions options;
    options.messages = {ChatMessage::user(std::move(text))};
    options.maxTokens = maxTokens;
    return options;
}

// A user message whose prompt is 512 tokens long.
std::string longMessage() {
    const auto overhead = encodePrompt(*container()->tokenizer,
                                       renderChatMLPromptPieces(request("", 1).messages, std::nullopt, false))
                              .size();
    return std::string(512 - overhead, 'a');
}

void BM_BackendFirstToken(benchmark::State& state) {
    const auto options = request(longMessage(), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(backend().generate(options, {}));
    }
    state.counters["prompt_tokens"] = 512;
}
BENCHMARK(BM_BackendFirstToken)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BackendDecode(benchmark::State& state) {
    const auto size = static_cast<Size>(state.range(0));
    const auto options = request("Tell me about the day.", decodeTokens);
    for (auto _ : state) {
        benchmark::DoNotOptimize(backend(size).generate(options, {}));
    }
    state.counters["tokens_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * decodeTokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackendDecode)
    ->Arg(static_cast<int>(Size::full))
    ->Arg(static_cast<int>(Size::small))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);

// The engine alone: the same prompt tokens and settings through its generation loop.
void BM_EngineDecode(benchmark::State& state) {
    const auto size = static_cast<Size>(state.range(0));
    const auto options = request("Tell me about the day.", decodeTokens);
    const auto tokens = encodePrompt(*container()->tokenizer,
                                     renderChatMLPromptPieces(options.messages, std::nullopt, false));
    toolkit::GenerationSettings settings;
    settings.maxTokens = decodeTokens;
    settings.stopTokens = std::vector<std::int32_t>{};
    for (auto _ : state) {
        toolkit::Session session(container(size)->model);
        benchmark::DoNotOptimize(toolkit::generate(session, tokens, settings));
    }
    state.counters["tokens_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * decodeTokens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineDecode)
    ->Arg(static_cast<int>(Size::full))
    ->Arg(static_cast<int>(Size::small))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(10.0);

} // namespace
} // namespace kelvor
