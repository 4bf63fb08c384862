#pragma once

#include "toolkit/whisper/WhisperVocabulary.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace kelvor::toolkit::whisper {

struct DecodingOptions {
    bool translate = false;
    std::optional<std::string> language; // absent: detected for every window
    float temperature = 0.0f;
    float temperatureIncrement = 0.2f;
    int fallbackCount = 5;
    std::size_t sampleLength = 224;
    int topK = 5; // sampling above temperature 0 draws from the k likeliest tokens
    bool timestamps = true;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    // Audio left after the first window shorter than this is not decoded (it tends to hallucinate).
    float windowClipTime = 1.0f;
    std::uint32_t seed = 0;
};

// One window's decoder: feeds tokens and answers the logits after the last one fed.
class WindowDecoder {
public:
    virtual ~WindowDecoder() = default;
    // Forgets the fed tokens (a new attempt at the same window).
    virtual void restart() = 0;
    virtual const std::vector<float>& feed(std::span<const std::int32_t> tokens) = 0;
};

// Encodes one 30 s mel window (time-major frames x mel bins) into a decoder for it.
class WindowEncoder {
public:
    virtual ~WindowEncoder() = default;
    [[nodiscard]] virtual std::size_t melCount() const = 0;
    virtual std::unique_ptr<WindowDecoder> encode(std::span<const float> melWindow) = 0;
};

struct DecodingResult {
    std::vector<std::int32_t> tokens; // sampled after the prompt, end-of-text excluded
    std::string text;                 // text tokens only, trimmed
    std::int32_t language = -1;
    double averageLogProb = 0.0;
    double firstTokenLogProb = 0.0;
    double noSpeechProb = 0.0;
    double compressionRatio = 0.0;
    float temperature = 0.0f;
};

struct TranscriptionSegment {
    double start = 0.0; // seconds from the start of the audio
    double end = 0.0;
    std::string text;
    std::vector<std::int32_t> tokens;

    friend bool operator==(const TranscriptionSegment&, const TranscriptionSegment&) = default;
};

struct TranscriptionResult {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::string language;
};

// Masks logits so that timestamps come in pairs around text, never decrease, open the sample,
// and win when their total probability beats every text token. `sampled` excludes the prompt.
void applyTimestampRules(std::vector<float>& logits, std::span<const std::int32_t> sampled,
                         const SpecialTokens& special);

// Length of the UTF-8 text over its zlib-compressed length (repetitive text compresses well).
[[nodiscard]] double compressionRatio(std::string_view text);

// One decoding pass of a window at `temperature` (0 is greedy).
[[nodiscard]] DecodingResult decodeWindow(WindowDecoder& decoder, const WhisperVocabulary& vocabulary,
                                          const DecodingOptions& options, float temperature,
                                          std::mt19937& random);

// Decodes at the starting temperature and again, warmer by the increment, while the result looks
// like a failure (too repetitive, too unlikely, or an unlikely first token) unless it is silence.
[[nodiscard]] DecodingResult decodeWithFallback(WindowDecoder& decoder, const WhisperVocabulary& vocabulary,
                                                const DecodingOptions& options, std::mt19937& random);

// Whether a window's result is skipped as silence.
[[nodiscard]] bool isSilence(const DecodingResult& result, const DecodingOptions& options);

// Cuts a window's tokens into segments at timestamp pairs. `timeOffset` is the window's start in
// seconds and `windowFrames` its length in mel frames; `seekAdvance` receives how many mel frames
// the window consumed.
[[nodiscard]] std::vector<TranscriptionSegment>
segmentsFromTokens(std::span<const std::int32_t> tokens, const WhisperVocabulary& vocabulary,
                   double timeOffset, std::size_t windowFrames, std::size_t& seekAdvance);

// Transcribes 16 kHz mono samples window by window, seeking past what each window covered.
[[nodiscard]] TranscriptionResult transcribe(WindowEncoder& encoder, const WhisperVocabulary& vocabulary,
                                             std::span<const float> samples, const DecodingOptions& options);

} // namespace kelvor::toolkit::whisper
