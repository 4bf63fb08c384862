#include "meetings/capture/MeetingEchoCanceller.h"

#include "meetings/capture/EchoCancellerShim.h"
#include "meetings/capture/EchoLagEstimator.h"
#include "meetings/capture/MeetingCaptureSession.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <numbers>
#include <random>
#include <span>

namespace kelvor::testing {
namespace {

AudioBuffer ramp(AudioFormat format, std::size_t frames, std::size_t start = 0) {
    AudioBuffer buffer{format, {}};
    for (std::size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < format.channelCount; ++c) {
            buffer.samples.push_back(static_cast<float>((start + f) % 1000) / 2000.0f);
        }
    }
    return buffer;
}

AudioBuffer tone(AudioFormat format, std::size_t frames, std::size_t start) {
    AudioBuffer buffer{format, {}};
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(start + f) / format.sampleRate;
        for (int c = 0; c < format.channelCount; ++c) {
            buffer.samples.push_back(static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * t)));
        }
    }
    return buffer;
}

double energy(std::span<const float> samples) {
    double sum = 0;
    for (const float s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return sum;
}

// When each lane's buffer k reaches the canceller, in steps of one buffer.
struct LaneTiming {
    const char* name;
    std::function<std::size_t(std::size_t)> renderStep;
    std::function<std::size_t(std::size_t)> captureStep;
    int echoLagMS = 0; // negative: the microphone hears it early
};

// Both lanes hear the same far end on one timeline (the microphone's copy at
// half strength, with a little noise of its own); their buffers arrive as a
// loaded machine's lane threads may hand them over.
TEST(MeetingEchoCancellerTest, TheEchoGoesWhicheverLaneRunsAhead) {
    constexpr std::size_t buffer = 1024;
    constexpr std::size_t buffers = 420; // about 9 s
    constexpr std::size_t settled = 100; // about 2 s: the lanes keep time until here
    std::mt19937 random(11);
    std::normal_distribution<float> white(0.0f, 0.1f);
    std::normal_distribution<float> hiss(0.0f, 0.0003f);
    std::vector<float> farEnd(buffer * buffers);
    // Noise in syllables of 0.15-0.4 s with pauses of 0.05-0.25 s, low-passed
    // like speech: the canceller's filter covers the band below 8 kHz.
    std::uniform_int_distribution<std::size_t> syllable(7200, 19200);
    std::uniform_int_distribution<std::size_t> pause(2400, 12000);
    float smooth = 0;
    float smoother = 0;
    for (std::size_t i = 0; i < farEnd.size();) {
        for (std::size_t end = std::min(farEnd.size(), i + syllable(random)); i < end; ++i) {
            smooth = 0.9f * smooth + 0.1f * white(random);
            smoother = 0.9f * smoother + 0.1f * smooth;
            farEnd[i] = 4.0f * smoother;
        }
        i += pause(random);
    }
    // The microphone hears the far end `lag` samples after the system lane has it.
    const auto heard = [&](std::ptrdiff_t lag) {
        std::vector<float> mic(farEnd.size());
        for (std::size_t i = 0; i < mic.size(); ++i) {
            const std::ptrdiff_t source = static_cast<std::ptrdiff_t>(i) - lag;
            const bool inside = source >= 0 && source < static_cast<std::ptrdiff_t>(farEnd.size());
            mic[i] = (inside ? 0.5f * farEnd[static_cast<std::size_t>(source)] : 0.0f) + hiss(random);
        }
        return mic;
    };
    const auto same = [](std::size_t k) { return k; };
    const auto late = [](std::size_t k) { return k < settled ? k : k + 7; };
    const auto bursts = [](std::size_t k) { return k < settled ? k : (k / 6 + 1) * 6; };
    const auto later = [](std::size_t k) { return k < settled ? k : k + 24; };
    const std::vector<LaneTiming> timings = {
        {"in step", same, same},
        {"the system lane falls 150 ms behind", late, same},
        {"the system lane comes in bursts of six", bursts, same},
        {"the microphone lane falls 150 ms behind", same, late},
        {"the microphone lane comes in bursts of six", same, bursts},
        {"the speakers play 120 ms behind the system lane", same, same, 120},
        {"the speakers play 220 ms behind, the system lane in bursts", bursts, same, 220},
        {"the microphone hears the far end 60 ms early", same, same, -60},
        // As the lanes of a loaded machine were seen to line up.
        {"the microphone hears the far end 210 ms early", same, same, -210},
        // Later than the microphone's hold-back: the system lane stalled, or
        // its mixer hands its audio over behind what the speakers play.
        {"the system lane falls 500 ms behind", later, same},
        {"the microphone lane falls 500 ms behind", same, later},
        {"the microphone hears the far end 450 ms early", same, same, -450},
        {"the microphone hears the far end 450 ms early, the system lane in bursts", bursts, same, -450},
    };
    for (const auto& timing : timings) {
        const std::vector<float> mic = heard(timing.echoLagMS * 48);
        const int expectedLag = timing.echoLagMS / 10;
        const auto canceller = MeetingEchoCanceller::create(MeetingCaptureSession::echoCancellerDelayMS);
        ASSERT_NE(canceller, nullptr);
        const AudioFormat format{48000, 1};
        const auto slice = [&](const std::vector<float>& lane, std::size_t k) {
            return AudioBuffer{
                format, std::vector<float>(lane.begin() + static_cast<std::ptrdiff_t>(k * buffer),
                                           lane.begin() + static_cast<std::ptrdiff_t>((k + 1) * buffer))};
        };
        std::vector<float> out;
        std::size_t render = 0;
        std::size_t capture = 0;
        for (std::size_t step = 0; capture < buffers; ++step) {
            while (render < buffers && timing.renderStep(render) <= step) {
                canceller->analyzeRender(slice(farEnd, render++));
            }
            while (capture < buffers && timing.captureStep(capture) <= step) {
                if (const auto cleaned = canceller->processCapture(slice(mic, capture++))) {
                    out.insert(out.end(), cleaned->samples.begin(), cleaned->samples.end());
                }
            }
        }
        // The last 3 s out, against the same stretch of what went in.
        ASSERT_GT(out.size(), 8u * 48000u) << timing.name;
        const std::size_t from = out.size() - 3 * 48000;
        const double reduction = 10.0 * std::log10(energy(std::span(mic).subspan(from, out.size() - from)) /
                                                   std::max(energy(std::span(out).subspan(from)), 1e-12));
        std::cout << timing.name << ": " << reduction << " dB, lag " << canceller->echoLagFrames() << "\n";
        EXPECT_NEAR(canceller->echoLagFrames(), expectedLag, 1) << timing.name;
        EXPECT_GE(reduction, 20.0) << timing.name;
    }
}

// A far end that stops (its lane lost) holds the microphone back no longer
// than the hold-back and the longest wait, and nothing of it is lost.
TEST(MeetingEchoCancellerTest, AFarEndThatStopsHoldsTheMicrophoneBackABoundedWhile) {
    const auto canceller = MeetingEchoCanceller::create(MeetingCaptureSession::echoCancellerDelayMS);
    ASSERT_NE(canceller, nullptr);
    const AudioFormat format{48000, 1};
    const std::size_t longestHold = canceller->captureDelaySamples() +
                                    static_cast<std::size_t>(48 * MeetingEchoCanceller::maxRenderWaitMS);
    std::size_t in = 0;
    std::size_t out = 0;
    for (std::size_t k = 0; k < 300; ++k) { // about 6.4 s, the far end only for the first 2
        if (k < 94) {
            canceller->analyzeRender(tone(format, 1024, k * 1024));
        }
        if (const auto cleaned = canceller->processCapture(tone(format, 1024, k * 1024))) {
            out += cleaned->samples.size();
        }
        in += 1024;
        ASSERT_EQ(out + canceller->capturePendingSamples(), in) << k;
        ASSERT_LT(canceller->capturePendingSamples(), longestHold + canceller->frameSize()) << k;
    }
    // It did wait for the far end that was late: longer than the hold-back alone.
    EXPECT_GT(canceller->capturePendingSamples(), canceller->captureDelaySamples() + 1024);
}

// A microphone side that stops (its lane lost) leaves at most renderQueueMS of
// far end waiting for it.
TEST(MeetingEchoCancellerTest, AMicrophoneThatStopsLeavesABoundedFarEndWaiting) {
    const auto canceller = MeetingEchoCanceller::create(MeetingCaptureSession::echoCancellerDelayMS);
    ASSERT_NE(canceller, nullptr);
    const AudioFormat format{48000, 1};
    const auto longest = static_cast<std::size_t>(48 * MeetingEchoCanceller::renderQueueMS);
    for (std::size_t k = 0; k < 400; ++k) { // about 8.5 s, the microphone only for the first 2
        canceller->analyzeRender(tone(format, 1024, k * 1024));
        if (k < 94) {
            (void)canceller->processCapture(tone(format, 1024, k * 1024));
        }
        ASSERT_LE(canceller->renderQueuedSamples(), longest) << k;
    }
    EXPECT_GT(canceller->renderQueuedSamples(), longest - 1024);
}

// Frames of 480 samples at 48 kHz: syllables of noise and silences of random
// lengths, each frame one level.
std::vector<std::vector<float>> syllableFrames(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> length(5, 30);
    std::normal_distribution<float> white(0.0f, 0.1f);
    std::vector<std::vector<float>> frames;
    bool voiced = true;
    while (frames.size() < count) {
        for (int i = length(random); i > 0 && frames.size() < count; --i) {
            std::vector<float> frame(480, 0.0f);
            if (voiced) {
                for (float& s : frame) {
                    s = white(random);
                }
            }
            frames.push_back(std::move(frame));
        }
        voiced = !voiced;
    }
    return frames;
}

TEST(EchoLagEstimatorTest, TakesOnlyAClearLag) {
    EchoLagEstimator estimator;
    const auto played = syllableFrames(1200, 3);
    const auto unrelated = syllableFrames(1200, 4);
    const std::vector<float> silence(480, 0.0f);
    std::int64_t frame = 0;
    // Unrelated sound on the microphone, then silence on both sides: no lag shows.
    for (; frame < 400; ++frame) {
        estimator.addRender(frame, played[static_cast<std::size_t>(frame)]);
        estimator.addCapture(frame, unrelated[static_cast<std::size_t>(frame)]);
    }
    EXPECT_EQ(estimator.lagFrames(), 0);
    for (; frame < 800; ++frame) {
        estimator.addRender(frame, silence);
        estimator.addCapture(frame, silence);
    }
    EXPECT_EQ(estimator.lagFrames(), 0);
    // The far end heard 7 frames late; the render side runs ahead by 20 frames.
    for (; frame < 1180; ++frame) {
        estimator.addRender(frame + 20, played[static_cast<std::size_t>(frame + 20 - 800)]);
        estimator.addCapture(frame,
                             played[static_cast<std::size_t>(std::max<std::int64_t>(0, frame - 7 - 800))]);
    }
    EXPECT_EQ(estimator.lagFrames(), 7);
    // Silence afterwards keeps it.
    for (; frame < 1600; ++frame) {
        estimator.addRender(frame + 20, silence);
        estimator.addCapture(frame, silence);
    }
    EXPECT_EQ(estimator.lagFrames(), 7);
}

TEST(EchoCancellerShimTest, AcceptsTheThreeProcessingRates) {
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {16000, 160}, {32000, 320}, {48000, 480}, {44100, 0}, {8000, 0}, {0, 0}};
    for (const auto& [rate, frameSize] : cases) {
        ShimHandle* handle = shim_create(rate);
        if (frameSize == 0) {
            EXPECT_EQ(handle, nullptr) << rate;
            continue;
        }
        ASSERT_NE(handle, nullptr) << rate;
        EXPECT_EQ(shim_frame_size(handle), frameSize);
        // A frame of each side goes through and keeps its length.
        std::vector<float> frame(static_cast<std::size_t>(frameSize), 0.1f);
        shim_analyze_render(handle, frame.data());
        shim_process_capture(handle, frame.data(), 10);
        EXPECT_EQ(frame.size(), static_cast<std::size_t>(frameSize));
        shim_destroy(handle);
    }
    EXPECT_EQ(shim_make_audio_buffer(32000)->samples.size(), 320u);
    shim_destroy(nullptr);
}

TEST(MeetingEchoCancellerTest, HoldsTheMicrophoneBackUntouchedBeforeAnyRenderAudio) {
    const auto canceller = MeetingEchoCanceller::create(200);
    ASSERT_NE(canceller, nullptr);
    EXPECT_EQ(canceller->captureDelaySamples(), 9600u);
    EXPECT_EQ(canceller->frameSize(), 480u);
    const AudioFormat format{48000, 1};
    std::vector<float> fed;
    for (int i = 0; i < 9; ++i) {
        const AudioBuffer buffer = ramp(format, 1024, fed.size());
        fed.insert(fed.end(), buffer.samples.begin(), buffer.samples.end());
        EXPECT_FALSE(canceller->processCapture(buffer).has_value()) << i;
    }
    const AudioBuffer tenth = ramp(format, 1024, fed.size());
    const auto out = canceller->processCapture(tenth);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->format, (AudioFormat{48000, 1}));
    ASSERT_EQ(out->samples.size(), 480u);
    EXPECT_EQ(out->samples, std::vector<float>(fed.begin(), fed.begin() + 480));
    EXPECT_FALSE(canceller->renderActive());
}

TEST(MeetingEchoCancellerTest, AnalysesRenderAudioInWholeFrames) {
    const auto canceller = MeetingEchoCanceller::create(200);
    ASSERT_NE(canceller, nullptr);
    for (int call = 1; call <= 15; ++call) {
        canceller->analyzeRender(tone({48000, 1}, 512, static_cast<std::size_t>(call - 1) * 512));
        // Each call analyses one frame and keeps 32 samples; the fifteenth analyses two.
        EXPECT_EQ(canceller->renderPendingSamples(), call < 15 ? 32u * static_cast<std::size_t>(call) : 0u)
            << call;
    }
    EXPECT_TRUE(canceller->renderActive());
}

TEST(MeetingEchoCancellerTest, ConvertsOtherFormatsWithOneConverter) {
    const auto canceller = MeetingEchoCanceller::create(0);
    ASSERT_NE(canceller, nullptr);
    std::size_t out = 0;
    const AudioFormat stereo{44100, 2};
    for (int i = 0; i < 20; ++i) {
        if (const auto cleaned =
                canceller->processCapture(tone(stereo, 1024, static_cast<std::size_t>(i) * 1024))) {
            EXPECT_EQ(cleaned->format, (AudioFormat{48000, 1}));
            EXPECT_EQ(cleaned->samples.size() % 480, 0u);
            out += cleaned->samples.size();
        }
    }
    EXPECT_EQ(canceller->captureConverterCreations(), 1);
    // 20 × 1024 frames at 44.1 kHz are about 22,291 samples at 48 kHz, less what the filter still holds.
    EXPECT_GT(out, 21000u);
    EXPECT_LE(out, 22291u);
    // A new format makes a new converter; an unusable one is dropped.
    (void)canceller->processCapture(tone({16000, 1}, 1024, 0));
    EXPECT_EQ(canceller->captureConverterCreations(), 2);
    EXPECT_FALSE(canceller->processCapture(AudioBuffer{{0, 1}, std::vector<float>(1024, 0.1f)}).has_value());
}

TEST(MeetingEchoCancellerTest, TheFinalFlushTakesWholeFramesOnly) {
    const auto canceller = MeetingEchoCanceller::create(200);
    ASSERT_NE(canceller, nullptr);
    EXPECT_FALSE(canceller->processCapture(ramp({48000, 1}, 9900)).has_value());
    EXPECT_EQ(canceller->capturePendingSamples(), 9900u);
    const auto flushed = canceller->processCaptureFrames(
        static_cast<std::int64_t>(canceller->capturePendingSamples() / canceller->frameSize()));
    ASSERT_TRUE(flushed.has_value());
    EXPECT_EQ(flushed->samples.size(), 9600u);
    EXPECT_EQ(canceller->capturePendingSamples(), 300u);
    EXPECT_FALSE(canceller->processCaptureFrames(0).has_value());
    EXPECT_FALSE(canceller->processCaptureFrames(1).has_value()); // fewer than one frame left
}

TEST(MeetingEchoCancellerTest, CleansOnceRenderAudioArrives) {
    const auto canceller = MeetingEchoCanceller::create(0);
    ASSERT_NE(canceller, nullptr);
    // The far end runs a little past the microphone, as the library wants.
    canceller->analyzeRender(tone({48000, 1}, 960 + 48 * MeetingEchoCanceller::renderLeadMS, 0));
    EXPECT_TRUE(canceller->renderActive());
    const AudioBuffer mic = tone({48000, 1}, 960, 0);
    const auto out = canceller->processCapture(mic);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->samples.size(), 960u);
    EXPECT_NE(out->samples, mic.samples); // the high-pass filter and canceller ran over it
}

} // namespace
} // namespace kelvor::testing
