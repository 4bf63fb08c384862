#include "platform/audio/AudioMixer.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

std::vector<float> frames(std::size_t count, float value) {
    return std::vector<float>(count, value); // one channel
}

TEST(AudioMixerTest, ASourcePlaysOncePrimedAndGathersAgainWhenItRunsDry) {
    AudioMixer mixer(1, 4, 100);
    mixer.push(1, frames(3, 0.5f));
    EXPECT_EQ(mixer.pull(2), frames(2, 0.0f)); // three queued: not primed yet
    mixer.push(1, frames(1, 0.5f));
    EXPECT_EQ(mixer.pull(2), frames(2, 0.5f));
    // Two left for a pull of three: it plays them, then waits to be primed again.
    EXPECT_EQ(mixer.pull(3), (std::vector<float>{0.5f, 0.5f, 0.0f}));
    mixer.push(1, frames(3, 0.25f));
    EXPECT_EQ(mixer.pull(1), frames(1, 0.0f));
    EXPECT_EQ(mixer.queuedFrames(1), 3u);
}

TEST(AudioMixerTest, SourcesAddUpAndTheSumIsClipped) {
    AudioMixer mixer(2, 1, 100);
    mixer.push(1, std::vector<float>{0.5f, -0.5f, 0.75f, -0.75f});
    mixer.push(2, std::vector<float>{0.25f, -0.25f, 0.75f, -0.75f, 0.1f}); // the odd sample is no frame
    EXPECT_EQ(mixer.queuedFrames(2), 2u);
    EXPECT_EQ(mixer.pull(2), (std::vector<float>{0.75f, -0.75f, 1.0f, -1.0f}));
    mixer.remove(1);
    EXPECT_EQ(mixer.sourceCount(), 1u);
    EXPECT_EQ(mixer.pull(1), (std::vector<float>{0.0f, 0.0f}));
}

TEST(AudioMixerTest, ASourceFarAheadKeepsOnlyItsNewestAudio) {
    // A puller held up: each source holds at most its maximum, then falls back to the prime.
    AudioMixer mixer(1, 2, 5);
    std::vector<float> ramp;
    for (int i = 0; i < 6; ++i) {
        ramp.push_back(static_cast<float>(i) / 10.0f);
    }
    mixer.push(7, ramp);
    EXPECT_EQ(mixer.queuedFrames(7), 2u);
    EXPECT_EQ(mixer.droppedFrames(), 4u);
    EXPECT_EQ(mixer.pull(2), (std::vector<float>{0.4f, 0.5f}));
    mixer.clear();
    EXPECT_EQ(mixer.sourceCount(), 0u);
}

TEST(AudioMixerTest, APullerHeldUpLosesNothingUpToTheHold) {
    // Prime 2, ahead at most 4, 10 held while the puller is held up.
    AudioMixer mixer(1, 2, 4, 10);
    std::vector<float> ramp;
    for (int i = 0; i < 9; ++i) {
        ramp.push_back(static_cast<float>(i) / 10.0f);
    }
    mixer.push(1, ramp); // a handler stalled for nine frames' time
    EXPECT_EQ(mixer.queuedFrames(1), 9u);
    EXPECT_EQ(mixer.droppedFrames(), 0u);
    // Back again, the puller takes what came meanwhile, in order.
    EXPECT_EQ(mixer.pull(3), (std::vector<float>{0.0f, 0.1f, 0.2f}));
    EXPECT_EQ(mixer.pull(4), (std::vector<float>{0.3f, 0.4f, 0.5f, 0.6f}));
    mixer.trim();
    EXPECT_EQ(mixer.droppedFrames(), 0u);
    // Beyond the hold, the oldest goes even while the puller is away.
    mixer.push(1, std::vector<float>(11, 0.5f));
    EXPECT_EQ(mixer.queuedFrames(1), 2u);
}

TEST(AudioMixerTest, TrimDropsALeadThatLastsAndKeepsABurst) {
    AudioMixer mixer(1, 2, 4, 100);
    // A device that delivers eight frames at once, then nothing: drained between looks, kept.
    mixer.push(1, frames(8, 0.5f));
    EXPECT_EQ(mixer.pull(3), frames(3, 0.5f));
    EXPECT_EQ(mixer.pull(3), frames(3, 0.5f));
    mixer.trim();
    EXPECT_EQ(mixer.droppedFrames(), 0u);
    EXPECT_EQ(mixer.queuedFrames(1), 2u);
    // A faster clock: never fewer than seven frames left between two looks.
    mixer.push(1, frames(7, 0.25f));
    EXPECT_EQ(mixer.pull(2), (std::vector<float>{0.5f, 0.5f}));
    mixer.push(1, frames(2, 0.25f));
    EXPECT_EQ(mixer.pull(2), frames(2, 0.25f)); // seven left at the low point
    mixer.trim();
    EXPECT_EQ(mixer.droppedFrames(), 5u); // down to the prime at the low point
    EXPECT_EQ(mixer.queuedFrames(1), 2u);
    // No pull since: nothing tells, nothing goes.
    mixer.push(1, frames(7, 0.25f));
    mixer.trim();
    EXPECT_EQ(mixer.droppedFrames(), 5u);
}

TEST(AudioMixerTest, DrainHandsOverEverythingQueuedPrimedOrNot) {
    AudioMixer mixer(1, 4, 100);
    mixer.push(1, frames(3, 0.25f));
    mixer.push(2, frames(1, 0.5f));
    EXPECT_EQ(mixer.drain(), (std::vector<float>{0.75f, 0.25f, 0.25f}));
    EXPECT_EQ(mixer.queuedFrames(1), 0u);
    EXPECT_EQ(mixer.drain(), std::vector<float>{});
}

} // namespace
} // namespace kelvor::testing
