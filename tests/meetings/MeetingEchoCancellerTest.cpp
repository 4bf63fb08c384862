#include "meetings/capture/MeetingEchoCanceller.h"

#include "meetings/capture/EchoCancellerShim.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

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
    canceller->analyzeRender(tone({48000, 1}, 960, 0));
    EXPECT_TRUE(canceller->renderActive());
    const AudioBuffer mic = tone({48000, 1}, 960, 0);
    const auto out = canceller->processCapture(mic);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->samples.size(), 960u);
    EXPECT_NE(out->samples, mic.samples); // the high-pass filter and canceller ran over it
}

} // namespace
} // namespace kelvor::testing
