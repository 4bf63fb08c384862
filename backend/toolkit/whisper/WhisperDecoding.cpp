#include "toolkit/whisper/WhisperDecoding.h"

#include "toolkit/ToolkitError.h"
#include "toolkit/whisper/LogMel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>
#include <zlib.h>

namespace kelvor::toolkit::whisper {

namespace {

constexpr float kMasked = -std::numeric_limits<float>::infinity();
constexpr double kSecondsPerTimestamp = 0.02;
constexpr std::size_t kFramesPerTimestamp = 2; // the encoder halves the mel frames

void mask(std::vector<float>& logits, std::size_t begin, std::size_t end) {
    end = std::min(end, logits.size());
    if (begin < end) {
        std::fill(logits.begin() + static_cast<std::ptrdiff_t>(begin),
                  logits.begin() + static_cast<std::ptrdiff_t>(end), kMasked);
    }
}

// log(sum(exp(values))) over a range, stable; -inf for an empty or fully masked range.
double logSumExp(const float* begin, const float* end) {
    const float peak = begin == end ? kMasked : *std::max_element(begin, end);
    if (peak == kMasked) {
        return kMasked;
    }
    double sum = 0.0;
    for (const float* v = begin; v != end; ++v) {
        sum += std::exp(static_cast<double>(*v) - peak);
    }
    return peak + std::log(sum);
}

std::string trimmed(std::string text) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    std::size_t first = 0;
    while (first < text.size() && isSpace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    return text.substr(first);
}

std::int32_t argmax(const std::vector<float>& logits) {
    return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

std::int32_t sampleTopK(const std::vector<float>& logits, float temperature, int topK, std::mt19937& random) {
    std::vector<std::int32_t> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    const auto k = std::min<std::size_t>(static_cast<std::size_t>(std::max(topK, 1)), order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                      [&](std::int32_t a, std::int32_t b) {
                          return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)];
                      });
    const float top = logits[static_cast<std::size_t>(order[0])];
    std::vector<double> weights(k);
    for (std::size_t i = 0; i < k; ++i) {
        const float value = logits[static_cast<std::size_t>(order[i])];
        weights[i] = value == kMasked ? 0.0 : std::exp(static_cast<double>(value - top) / temperature);
    }
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    return order[pick(random)];
}

} // namespace

void applyTimestampRules(std::vector<float>& logits, std::span<const std::int32_t> sampled,
                         const SpecialTokens& special) {
    const auto begin = static_cast<std::size_t>(special.timestampBegin);
    const auto endOfText = static_cast<std::size_t>(special.endOfText);
    mask(logits, static_cast<std::size_t>(special.noTimestamps),
         static_cast<std::size_t>(special.noTimestamps) + 1);
    const auto isTimestamp = [&](std::int32_t t) { return t >= special.timestampBegin; };
    const bool lastWasTimestamp = !sampled.empty() && isTimestamp(sampled.back());
    const bool penultimateWasTimestamp = sampled.size() < 2 || isTimestamp(sampled[sampled.size() - 2]);
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            mask(logits, begin, logits.size()); // a pair just closed: text or the end next
        } else {
            mask(logits, 0, endOfText); // an open timestamp: another timestamp or the end
        }
    }
    std::optional<std::int32_t> lastTimestamp;
    for (const auto token : sampled) {
        if (isTimestamp(token)) {
            lastTimestamp = token;
        }
    }
    if (lastTimestamp) {
        // Timestamps never go back; after a closed pair they move strictly forward.
        const auto floor =
            static_cast<std::size_t>(*lastTimestamp) + (lastWasTimestamp && !penultimateWasTimestamp ? 0 : 1);
        mask(logits, begin, floor);
    }
    if (sampled.empty()) {
        mask(logits, 0, begin); // a sample opens with a timestamp
    }
    if (begin < logits.size()) {
        // Take a timestamp when all of them together are likelier than any single text token.
        const double total = logSumExp(logits.data(), logits.data() + logits.size());
        const double timestampMass = logSumExp(logits.data() + begin, logits.data() + logits.size()) - total;
        const float bestText =
            *std::max_element(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(begin));
        if (bestText != kMasked && timestampMass > static_cast<double>(bestText) - total) {
            mask(logits, 0, begin);
        }
    }
}

double compressionRatio(std::string_view text) {
    if (text.empty()) {
        return 0.0;
    }
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> compressed(length);
    if (compress2(compressed.data(), &length, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw ToolkitError("cannot compress a decoded text");
    }
    return static_cast<double>(text.size()) / static_cast<double>(length);
}

DecodingResult decodeWindow(WindowDecoder& decoder, const WhisperVocabulary& vocabulary,
                            const DecodingOptions& options, float temperature, std::mt19937& random) {
    const auto& special = vocabulary.special();
    decoder.restart();
    DecodingResult result;
    result.temperature = temperature;
    const std::int32_t start = special.startOfTranscript;
    std::vector<float> logits = decoder.feed(std::span(&start, 1));
    {
        // The no-speech probability and the language come from the logits after the start token.
        const double total = logSumExp(logits.data(), logits.data() + logits.size());
        result.noSpeechProb =
            std::exp(static_cast<double>(logits[static_cast<std::size_t>(special.noSpeech)]) - total);
        if (options.language) {
            result.language = vocabulary.languageToken(*options.language).value_or(-1);
        } else if (!special.languages.empty()) {
            result.language = *std::max_element(
                special.languages.begin(), special.languages.end(), [&](std::int32_t a, std::int32_t b) {
                    return logits[static_cast<std::size_t>(a)] < logits[static_cast<std::size_t>(b)];
                });
        }
    }
    std::vector<std::int32_t> prompt;
    if (result.language >= 0) {
        prompt.push_back(result.language);
    }
    prompt.push_back(options.translate ? special.translate : special.transcribe);
    if (!options.timestamps) {
        prompt.push_back(special.noTimestamps);
    }
    logits = decoder.feed(prompt);
    double sumLogProbs = 0.0;
    for (std::size_t step = 0; step < options.sampleLength; ++step) {
        if (options.timestamps) {
            applyTimestampRules(logits, result.tokens, special);
        }
        const std::int32_t next =
            temperature <= 0.0f ? argmax(logits) : sampleTopK(logits, temperature, options.topK, random);
        const double total = logSumExp(logits.data(), logits.data() + logits.size());
        const double logProb = static_cast<double>(logits[static_cast<std::size_t>(next)]) - total;
        sumLogProbs += logProb;
        if (step == 0) {
            result.firstTokenLogProb = logProb;
        }
        if (next == special.endOfText) {
            break;
        }
        result.tokens.push_back(next);
        if (step + 1 == options.sampleLength) {
            break;
        }
        logits = decoder.feed(std::span(&next, 1));
    }
    result.text = trimmed(vocabulary.decodeText(result.tokens));
    result.averageLogProb = sumLogProbs / static_cast<double>(result.tokens.size() + 1);
    result.compressionRatio = compressionRatio(result.text);
    return result;
}

DecodingResult decodeWithFallback(WindowDecoder& decoder, const WhisperVocabulary& vocabulary,
                                  const DecodingOptions& options, std::mt19937& random) {
    DecodingResult result;
    for (int attempt = 0; attempt <= std::max(options.fallbackCount, 0); ++attempt) {
        const float temperature =
            options.temperature + options.temperatureIncrement * static_cast<float>(attempt);
        result = decodeWindow(decoder, vocabulary, options, temperature, random);
        bool fallback = false;
        if (options.compressionRatioThreshold &&
            result.compressionRatio > *options.compressionRatioThreshold) {
            fallback = true;
        }
        if (options.logProbThreshold && result.averageLogProb < *options.logProbThreshold) {
            fallback = true;
        }
        if (options.firstTokenLogProbThreshold &&
            result.firstTokenLogProb < *options.firstTokenLogProbThreshold) {
            fallback = true;
        }
        if (options.noSpeechThreshold && result.noSpeechProb > *options.noSpeechThreshold &&
            options.logProbThreshold && result.averageLogProb < *options.logProbThreshold) {
            fallback = false; // silence: another temperature will not find words
        }
        if (!fallback) {
            break;
        }
    }
    return result;
}

bool isSilence(const DecodingResult& result, const DecodingOptions& options) {
    if (!options.noSpeechThreshold || result.noSpeechProb <= *options.noSpeechThreshold) {
        return false;
    }
    // A confident decoding overrides the no-speech probability.
    return !(options.logProbThreshold && result.averageLogProb > *options.logProbThreshold);
}

std::vector<TranscriptionSegment> segmentsFromTokens(std::span<const std::int32_t> tokens,
                                                     const WhisperVocabulary& vocabulary, double timeOffset,
                                                     std::size_t windowFrames, std::size_t& seekAdvance) {
    const auto begin = vocabulary.special().timestampBegin;
    const auto isTimestamp = [&](std::size_t i) { return tokens[i] >= begin; };
    const auto seconds = [&](std::int32_t token) {
        return timeOffset + static_cast<double>(token - begin) * kSecondsPerTimestamp;
    };
    const auto segment = [&](std::size_t from, std::size_t to, double start, double end) {
        const auto slice = tokens.subspan(from, to - from);
        return TranscriptionSegment{start, end, vocabulary.decode(slice), {slice.begin(), slice.end()}};
    };
    std::vector<TranscriptionSegment> segments;
    seekAdvance = windowFrames;
    const std::size_t n = tokens.size();
    const bool singleTimestampEnding = n >= 2 && !isTimestamp(n - 2) && isTimestamp(n - 1);
    std::vector<std::size_t> cuts; // after each pair of consecutive timestamps
    for (std::size_t i = 1; i < n; ++i) {
        if (isTimestamp(i - 1) && isTimestamp(i)) {
            cuts.push_back(i);
        }
    }
    if (!cuts.empty()) {
        if (singleTimestampEnding) {
            cuts.push_back(n);
        }
        std::size_t last = 0;
        for (const auto cut : cuts) {
            if (cut > last) {
                segments.push_back(segment(last, cut, seconds(tokens[last]), seconds(tokens[cut - 1])));
            }
            last = cut;
        }
        if (!singleTimestampEnding) {
            // Go on from the last closed timestamp; text after it is decoded again in the next window.
            const auto consumed = static_cast<std::size_t>(tokens[last - 1] - begin) * kFramesPerTimestamp;
            if (consumed > 0) {
                seekAdvance = std::min(consumed, windowFrames);
            }
        }
        return segments;
    }
    double duration = static_cast<double>(windowFrames) * kHopLength / kSampleRate;
    for (std::size_t i = n; i > 0; --i) {
        if (isTimestamp(i - 1)) {
            if (tokens[i - 1] != begin) {
                duration = static_cast<double>(tokens[i - 1] - begin) * kSecondsPerTimestamp;
            }
            break;
        }
    }
    if (n > 0) {
        segments.push_back(segment(0, n, timeOffset, timeOffset + duration));
    }
    return segments;
}

TranscriptionResult transcribe(WindowEncoder& encoder, const WhisperVocabulary& vocabulary,
                               std::span<const float> samples, const DecodingOptions& options) {
    TranscriptionResult result;
    if (samples.empty()) {
        return result;
    }
    const auto mel = logMelSpectrogram(samples, encoder.melCount(), kWindowSamples);
    const std::size_t contentFrames = mel.frames - kWindowFrames;
    const auto clipFrames =
        static_cast<std::size_t>(std::max(0.0f, options.windowClipTime) * kSampleRate / kHopLength);
    std::mt19937 random(options.seed);
    std::size_t seek = 0;
    while (seek < contentFrames) {
        if (seek > 0 && contentFrames - seek < clipFrames) {
            break;
        }
        const double timeOffset = static_cast<double>(seek * kHopLength) / kSampleRate;
        const std::size_t windowFrames = std::min(kWindowFrames, contentFrames - seek);
        const auto decoder = encoder.encode(melWindow(mel, seek));
        const auto decoded = decodeWithFallback(*decoder, vocabulary, options, random);
        if (result.language.empty() && decoded.language >= 0) {
            result.language = vocabulary.languageCode(decoded.language);
        }
        if (isSilence(decoded, options)) {
            seek += windowFrames;
            continue;
        }
        std::size_t advance = windowFrames;
        auto segments =
            options.timestamps
                ? segmentsFromTokens(decoded.tokens, vocabulary, timeOffset, windowFrames, advance)
                : std::vector<TranscriptionSegment>{{timeOffset,
                                                     timeOffset + static_cast<double>(windowFrames) / 100.0,
                                                     vocabulary.decode(decoded.tokens), decoded.tokens}};
        for (auto& segment : segments) {
            result.text += segment.text;
            result.segments.push_back(std::move(segment));
        }
        seek += advance;
    }
    return result;
}

} // namespace kelvor::toolkit::whisper
