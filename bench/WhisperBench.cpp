// Real-time factor of the Whisper engine on one 30 s window with full-size large-v3-turbo shapes
// (128 mel bins, 32 encoder and 4 decoder layers, width 1280, vocabulary 51,866) and random 4-bit
// weights: log-mel, encoder and one greedy decoding pass of up to 224 tokens; and the decoder's time
// per token, int8 against exact.
#include "toolkit/ThreadPool.h"
#include "toolkit/whisper/LogMel.h"
#include "toolkit/whisper/SyntheticWhisper.h"
#include "toolkit/whisper/WhisperDecoding.h"
#include "toolkit/whisper/WhisperPipeline.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <random>

namespace {

using namespace kelvor::toolkit;
using namespace kelvor::toolkit::whisper;

WhisperConfig largeV3Turbo() {
    WhisperConfig c;
    c.melCount = 128;
    c.audioContext = 1500;
    c.audioState = c.textState = 1280;
    c.audioHeads = c.textHeads = 20;
    c.audioLayers = 32;
    c.textLayers = 4;
    c.textContext = 448;
    c.vocabularySize = 51866;
    c.quantization.defaults = QuantSpec{4, 64};
    return c;
}

std::vector<std::string> languages() {
    std::vector<std::string> codes;
    for (int i = 0; i < 100; ++i) {
        codes.push_back("l" + std::to_string(i));
    }
    return codes;
}

std::vector<float> thirtySeconds() {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> samples(kWindowSamples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        samples[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) * std::sin(2 * M_PI * 0.5 * t)) +
                     noise(random);
    }
    return samples;
}

void BM_Window(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    const auto config = largeV3Turbo();
    WhisperLoadOptions options;
    options.pool = std::make_shared<ThreadPool>(threads);
    const WhisperModel model(config, randomWhisperWeights(config, 7), options);
    const WhisperVocabulary vocabulary(Tokenizer::fromFiles(
        {syntheticWhisperTokenizer(config.vocabularySize - 100 - 1509, languages()).dump(), {}, {}}));
    const auto samples = thirtySeconds();
    const auto encoder = makeWindowEncoder(model);
    DecodingOptions decoding;
    double melSeconds = 0, encodeSeconds = 0, decodeSeconds = 0, tokens = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto mel = logMelSpectrogram(samples, config.melCount, kWindowSamples);
        const auto window = melWindow(mel, 0);
        const auto t1 = std::chrono::steady_clock::now();
        const auto decoder = encoder->encode(window);
        const auto t2 = std::chrono::steady_clock::now();
        std::mt19937 random(0);
        const auto result = decodeWindow(*decoder, vocabulary, decoding, 0.0f, random);
        const auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result.tokens.data());
        melSeconds += std::chrono::duration<double>(t1 - t0).count();
        encodeSeconds += std::chrono::duration<double>(t2 - t1).count();
        decodeSeconds += std::chrono::duration<double>(t3 - t2).count();
        tokens += static_cast<double>(result.tokens.size() + 4);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["rtf"] = (melSeconds + encodeSeconds + decodeSeconds) / n / 30.0;
    state.counters["mel_s"] = melSeconds / n;
    state.counters["encoder_s"] = encodeSeconds / n;
    state.counters["decoder_s"] = decodeSeconds / n;
    state.counters["decoded_tokens"] = tokens / n;
    state.counters["decoder_tokens_per_s"] = tokens / decodeSeconds;
}
BENCHMARK(BM_Window)->Arg(8)->Arg(2)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// The decoder alone, one greedy token at a time over encoded audio, on range(0) threads; range(1) = 1
// decodes from int8 tiles, 0 in exact fp32. The window starts over after 224 tokens, outside the
// timing.
void BM_DecoderToken(benchmark::State& state) {
    const auto config = largeV3Turbo();
    WhisperLoadOptions options;
    options.pool = std::make_shared<ThreadPool>(static_cast<std::size_t>(state.range(0)));
    options.int8Decode = state.range(1) != 0;
    const WhisperModel model(config, randomWhisperWeights(config, 7), options);
    std::vector<float> audio(config.audioContext * config.audioState);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = static_cast<float>((i * 7919) % 1000) / 500.0f - 1.0f;
    }
    auto decoder = model.startDecoding(audio);
    const std::vector<std::int32_t> prompt = {1, 2, 3, 4};
    std::vector<float> logits;
    model.decode(decoder, prompt, logits);
    for (auto _ : state) {
        if (decoder.length >= prompt.size() + 224) {
            state.PauseTiming();
            decoder.restart();
            model.decode(decoder, prompt, logits);
            state.ResumeTiming();
        }
        const std::int32_t token[] = {
            static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin())};
        model.decode(decoder, token, logits);
        benchmark::DoNotOptimize(logits.data());
    }
    state.counters["tokens_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecoderToken)
    ->ArgNames({"threads", "int8"})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

} // namespace
