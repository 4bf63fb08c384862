#include "toolkit/whisper/WhisperDecoding.h"

#include "toolkit/audio/EnergyVad.h"
#include "toolkit/whisper/LogMel.h"
#include "toolkit/whisper/SyntheticWhisper.h"
#include "toolkit/whisper/WhisperPipeline.h"

#include <cmath>
#include <gtest/gtest.h>

namespace kelvor::toolkit::whisper {
namespace {

const WhisperVocabulary& vocabulary() {
    static const WhisperVocabulary made(
        Tokenizer::fromFiles({syntheticWhisperTokenizer(300, {"en", "de"}).dump(), {}, {}}));
    return made;
}

const SpecialTokens& special() {
    return vocabulary().special();
}

std::int32_t stamp(double seconds) {
    return special().timestampBegin + static_cast<std::int32_t>(std::lround(seconds / 0.02));
}

std::size_t vocabularySize() {
    return static_cast<std::size_t>(stamp(30.0)) + 1;
}

// What a scripted window says: the tokens of each attempt (the last one repeats), how sure it is
// of them, and how likely it finds no speech.
struct Script {
    std::vector<std::vector<std::int32_t>> attempts;
    bool confident = true;
    bool noSpeech = false;
};

class ScriptedDecoder final : public WindowDecoder {
public:
    explicit ScriptedDecoder(Script script) : script_(std::move(script)) {}

    void restart() override {
        ++attempts_;
        fed_ = 0;
    }
    const std::vector<float>& feed(std::span<const std::int32_t> tokens) override {
        fed_ += tokens.size();
        logits_.assign(vocabularySize(), 0.0f);
        if (fed_ == 1) { // after the start token: language and no-speech
            logits_[static_cast<std::size_t>(special().languages[0])] = 5.0f;
            logits_[static_cast<std::size_t>(special().noSpeech)] = script_.noSpeech ? 10.0f : -10.0f;
            return logits_;
        }
        const auto& tokensOfAttempt = script_.attempts[std::min(attempts_ - 1, script_.attempts.size() - 1)];
        const std::size_t step = fed_ - 3; // start, language, task
        const std::int32_t wanted =
            step < tokensOfAttempt.size() ? tokensOfAttempt[step] : special().endOfText;
        // Timestamps are unlikely unless wanted; an unsure script spreads the text tokens' mass.
        for (std::size_t i = 0; i < logits_.size(); ++i) {
            logits_[i] = static_cast<std::int32_t>(i) >= special().timestampBegin
                             ? -20.0f
                             : (script_.confident ? 0.0f : 5.5f);
        }
        logits_[static_cast<std::size_t>(wanted)] = script_.confident ? 30.0f : 6.0f;
        return logits_;
    }
    [[nodiscard]] std::size_t attempts() const noexcept { return attempts_; }

private:
    Script script_;
    std::size_t attempts_ = 0;
    std::size_t fed_ = 0;
    std::vector<float> logits_;
};

class ScriptedEncoder final : public WindowEncoder {
public:
    explicit ScriptedEncoder(std::vector<Script> windows) : windows_(std::move(windows)) {}
    [[nodiscard]] std::size_t melCount() const override { return 80; }
    std::unique_ptr<WindowDecoder> encode(std::span<const float> melWindow) override {
        EXPECT_EQ(melWindow.size(), kWindowFrames * 80);
        return std::make_unique<ScriptedDecoder>(windows_.at(encoded_++));
    }
    [[nodiscard]] std::size_t encoded() const noexcept { return encoded_; }

private:
    std::vector<Script> windows_;
    std::size_t encoded_ = 0;
};

std::vector<std::int32_t> repeated(std::int32_t token, std::size_t count) {
    return std::vector<std::int32_t>(count, token);
}

std::vector<std::int32_t> concat(std::initializer_list<std::vector<std::int32_t>> parts) {
    std::vector<std::int32_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(WhisperDecoding, RepetitiveTextFallsBackToTheNextTemperature) {
    const auto looping = concat({{stamp(0)}, repeated(280, 60), {stamp(5)}});
    const std::vector<std::int32_t> fine = {stamp(0), 'h', 'i', stamp(1)};
    ScriptedDecoder decoder({{looping, fine}});
    std::mt19937 random(1);
    const auto result = decodeWithFallback(decoder, vocabulary(), DecodingOptions{}, random);
    EXPECT_EQ(decoder.attempts(), 2u);
    EXPECT_FLOAT_EQ(result.temperature, 0.2f);
    EXPECT_EQ(result.tokens, fine);
    EXPECT_EQ(result.text, "hi");
    EXPECT_LT(result.compressionRatio, 2.4);
    EXPECT_EQ(vocabulary().languageCode(result.language), "en");
}

TEST(WhisperDecoding, FallbackStopsAfterFiveWarmerAttempts) {
    ScriptedDecoder decoder({{concat({{stamp(0)}, repeated(280, 60), {stamp(5)}})}});
    std::mt19937 random(1);
    const auto result = decodeWithFallback(decoder, vocabulary(), DecodingOptions{}, random);
    EXPECT_EQ(decoder.attempts(), 6u);
    EXPECT_FLOAT_EQ(result.temperature, 1.0f);
    EXPECT_GT(result.compressionRatio, 2.4);
}

TEST(WhisperDecoding, UnlikelyTextFallsBackButSilenceDoesNot) {
    const std::vector<std::int32_t> tokens = {stamp(0), 'o', 'k', stamp(1)};
    struct Case {
        bool noSpeech;
        std::size_t attempts;
        bool silence;
    };
    for (const auto& c : {Case{false, 6, false}, Case{true, 1, true}}) {
        ScriptedDecoder decoder({{tokens}, false, c.noSpeech});
        std::mt19937 random(1);
        const auto result = decodeWithFallback(decoder, vocabulary(), DecodingOptions{}, random);
        EXPECT_LT(result.averageLogProb, -1.0);
        EXPECT_EQ(decoder.attempts(), c.attempts) << c.noSpeech;
        EXPECT_EQ(isSilence(result, DecodingOptions{}), c.silence) << c.noSpeech;
    }
    // A confident decoding is kept even when the model finds no speech likely.
    ScriptedDecoder sure({{tokens}, true, true});
    std::mt19937 random(1);
    const auto result = decodeWithFallback(sure, vocabulary(), DecodingOptions{}, random);
    EXPECT_GT(result.noSpeechProb, 0.6);
    EXPECT_FALSE(isSilence(result, DecodingOptions{}));
}

TEST(WhisperDecoding, TimestampRulesPairTimestampsAndKeepThemMonotonic) {
    const auto masked = [](const std::vector<float>& logits, std::int32_t token) {
        return std::isinf(logits[static_cast<std::size_t>(token)]);
    };
    const auto apply = [](std::vector<std::int32_t> sampled, float textLogit = 1.0f,
                          float stampLogit = -1.0f) {
        std::vector<float> logits(vocabularySize(), stampLogit);
        std::fill(logits.begin(), logits.begin() + special().timestampBegin, 0.0f);
        std::fill(logits.begin(), logits.begin() + special().endOfText, textLogit);
        applyTimestampRules(logits, sampled, special());
        return logits;
    };
    // A sample opens with a timestamp; "no timestamps" is never chosen.
    auto logits = apply({});
    EXPECT_TRUE(masked(logits, 'a'));
    EXPECT_FALSE(masked(logits, stamp(0)));
    EXPECT_TRUE(masked(logits, special().noTimestamps));
    // After an opening timestamp and text, an open timestamp forces a closing one or the end.
    logits = apply({stamp(1), 'a', stamp(2)}, 1.0f, -30.0f);
    EXPECT_TRUE(masked(logits, 'a'));
    EXPECT_FALSE(masked(logits, stamp(2)));
    EXPECT_TRUE(masked(logits, stamp(1.98)));
    EXPECT_FALSE(masked(logits, special().endOfText));
    // After a closed pair, text comes next.
    logits = apply({stamp(1), 'a', stamp(2), stamp(2)});
    EXPECT_TRUE(masked(logits, stamp(3)));
    EXPECT_FALSE(masked(logits, 'b'));
    // Inside a segment, timestamps move strictly forward.
    logits = apply({stamp(1), 'a', stamp(2), stamp(2), 'b'}, -30.0f);
    EXPECT_TRUE(masked(logits, stamp(2)));
    EXPECT_FALSE(masked(logits, stamp(2.02)));
    // ...and win outright when together they are likelier than any text token.
    EXPECT_TRUE(masked(logits, 'b'));
}

TEST(WhisperDecoding, SegmentsFollowTimestampPairs) {
    const std::int32_t x = 'x', y = 'y', z = 'z';
    struct Case {
        std::vector<std::int32_t> tokens;
        std::vector<std::pair<double, double>> times;
        std::size_t advance;
    };
    const Case cases[] = {
        // Pairs and a single closing timestamp: the window is used up.
        {{stamp(0), x, stamp(1), stamp(1), y, stamp(2.5)}, {{30.0, 31.0}, {31.0, 32.5}}, 3000},
        // Text after the last pair is left for the next window, which starts at that pair.
        {{stamp(0), x, stamp(1), stamp(1), y, stamp(2.5), stamp(2.5), z}, {{30.0, 31.0}, {31.0, 32.5}}, 250},
        // No pair: one segment up to the last timestamp.
        {{stamp(0), x, y, stamp(3)}, {{30.0, 33.0}}, 3000},
        // No timestamp at all: one segment as long as the window.
        {{x, y}, {{30.0, 60.0}}, 3000},
        // A pair at zero would not move the window: it moves by the whole window instead.
        {{stamp(0), stamp(0), x}, {{30.0, 30.0}}, 3000},
    };
    for (const auto& c : cases) {
        std::size_t advance = 0;
        const auto segments = segmentsFromTokens(c.tokens, vocabulary(), 30.0, 3000, advance);
        ASSERT_EQ(segments.size(), c.times.size());
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_NEAR(segments[i].start, c.times[i].first, 1e-9);
            EXPECT_NEAR(segments[i].end, c.times[i].second, 1e-9);
        }
        EXPECT_EQ(advance, c.advance);
    }
    std::size_t advance = 0;
    const auto segments = segmentsFromTokens(std::vector<std::int32_t>{stamp(0), 'h', 'i', stamp(1)},
                                             vocabulary(), 0.0, 3000, advance);
    EXPECT_EQ(segments.at(0).text, "<|0.00|>hi<|1.00|>"); // control tokens stay in the text
}

TEST(WhisperDecoding, CompressionRatioFlagsRepetition) {
    EXPECT_GT(compressionRatio(std::string(200, 'a')), 2.4);
    EXPECT_LT(compressionRatio("The quick brown fox jumps over the lazy dog."), 2.4);
    EXPECT_EQ(compressionRatio(""), 0.0);
}

TEST(WhisperDecoding, WindowsSeekThroughLongAudioAndSkipSilence) {
    // 65 s: the first window stops at a pair at 20 s, the second (from 20 s) is silent, the third
    // starts at 50 s and ends with a single timestamp; under a second would remain after it.
    std::vector<float> samples(65 * kSampleRate + 8000, 0.01f);
    ScriptedEncoder encoder({
        Script{{{stamp(0), 'a', stamp(20), stamp(20), 'b'}}},
        Script{{{stamp(0), 'c', stamp(1)}}, false, true},
        Script{{{stamp(0), 'd', stamp(2)}}},
    });
    const auto result = transcribe(encoder, vocabulary(), samples, DecodingOptions{});
    EXPECT_EQ(encoder.encoded(), 3u);
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_NEAR(result.segments[0].start, 0.0, 1e-9);
    EXPECT_NEAR(result.segments[0].end, 20.0, 1e-9);
    EXPECT_NEAR(result.segments[1].start, 50.0, 1e-9);
    EXPECT_NEAR(result.segments[1].end, 52.0, 1e-9);
    EXPECT_EQ(result.text, "<|0.00|>a<|20.00|><|0.00|>d<|2.00|>");
    EXPECT_EQ(result.language, "en");
}

TEST(WhisperDecoding, LongAudioIsChunkedAtPauses) {
    // 70 s of sound with pauses from 20 to 23 s and from 50 to 54 s.
    std::vector<float> samples(70 * kSampleRate, 0.1f);
    for (const auto& [from, to] : {std::pair{20, 23}, std::pair{50, 54}}) {
        std::fill(samples.begin() + from * kSampleRate, samples.begin() + to * kSampleRate, 0.0f);
    }
    const EnergyVad detector(kSampleRate, 0.1f, 0.0f, 0.007f);
    const auto chunks = chunkByVoiceActivity(samples, detector);
    const std::vector<std::pair<std::size_t, std::size_t>> expected = {
        {0, 21 * kSampleRate + kSampleRate / 2},
        // The second window (21.5 to 51.5 s) holds the second pause only up to 51.5 s.
        {21 * kSampleRate + kSampleRate / 2, 50 * kSampleRate + 3 * kSampleRate / 4},
        {50 * kSampleRate + 3 * kSampleRate / 4, 70 * kSampleRate}};
    EXPECT_EQ(chunks, expected);
    // Without a pause a chunk is one whole window.
    const std::vector<float> loud(65 * kSampleRate, 0.1f);
    EXPECT_EQ(chunkByVoiceActivity(loud, detector).front(),
              (std::pair<std::size_t, std::size_t>{0, kWindowSamples}));
}

TEST(EnergyVad, FlagsFramesAboveTheThreshold) {
    const EnergyVad detector(16000, 0.1f, 0.0f, 0.02f);
    std::vector<float> samples(1600 * 3 + 10, 0.0f);
    std::fill(samples.begin() + 1600, samples.begin() + 3200, 0.5f);
    std::fill(samples.begin() + 4800, samples.end(), 0.03f); // the short last frame counts
    EXPECT_EQ(detector.voiceActivity(samples), (std::vector<bool>{false, true, false, true}));
    EXPECT_TRUE(detector.voiceActivity({}).empty());
}

TEST(LogMel, SlaneyFiltersAreAreaNormalisedTriangles) {
    const auto filters = melFilters(128);
    ASSERT_EQ(filters.size(), 128u * 201u);
    for (std::size_t m = 0; m < 128; ++m) {
        float peak = 0.0f;
        for (std::size_t k = 0; k < 201; ++k) {
            EXPECT_GE(filters[m * 201 + k], 0.0f);
            peak = std::max(peak, filters[m * 201 + k]);
        }
        EXPECT_GT(peak, 0.0f) << m;
    }
}

} // namespace
} // namespace kelvor::toolkit::whisper
