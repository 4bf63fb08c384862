#include "meetings/EspeakConversation.h"
#include "meetings/diarization/DiarizationEngine.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

struct Found {
    int speakers = 0;
    double accuracy = 0.0;
};

Found diarize(const std::vector<EspeakVoice>& voices, std::size_t turns) {
    const TempDirectory folder;
    const Conversation conversation = makeConversation(voices, turns, folder.path());
    DiarizationEngine engine;
    const auto segments = engine.diarize(conversation.samples);
    Found found;
    for (const auto& segment : segments) {
        EXPECT_EQ(segment.speakers.size(), 1U);
        EXPECT_LT(segment.start, segment.end);
        found.speakers = std::max(found.speakers, segment.speakers.front() + 1);
    }
    const auto speakerAt = [&](std::int64_t ms) {
        for (const auto& segment : segments) {
            if (static_cast<float>(ms) >= segment.start * 1000.0F &&
                static_cast<float>(ms) < segment.end * 1000.0F) {
                return segment.speakers.front();
            }
        }
        return -1;
    };
    found.accuracy =
        voicedAccuracy(conversation, static_cast<int>(voices.size()), std::max(found.speakers, 1), speakerAt);
    return found;
}

TEST(DiarizationEngineVoices, TwoClearlyDifferentVoicesAreTold) {
    const std::vector<std::vector<EspeakVoice>> pairs{
        {{"en+m3", 25, 150}, {"en+f4", 75, 175}},
        {{"en+m1", 30, 140}, {"en+f2", 70, 170}},
    };
    for (const auto& voices : pairs) {
        const Found found = diarize(voices, 12);
        EXPECT_EQ(found.speakers, 2) << voices[0].voice << " and " << voices[1].voice;
        EXPECT_GE(found.accuracy, 0.9) << voices[0].voice << " and " << voices[1].voice;
    }
}

TEST(DiarizationEngineVoices, OneVoiceIsOneSpeaker) {
    for (const EspeakVoice& voice : {EspeakVoice{"en+m3", 25, 150}, EspeakVoice{"en+f4", 75, 175}}) {
        const Found found = diarize({voice}, 10);
        EXPECT_EQ(found.speakers, 1) << voice.voice;
        EXPECT_GE(found.accuracy, 0.9) << voice.voice;
    }
}

TEST(DiarizationEngineVoices, SilenceHasNoSpeaker) {
    DiarizationEngine engine;
    EXPECT_TRUE(engine.diarize(std::vector<float>(16000 * 5, 0.0F)).empty());
    EXPECT_TRUE(engine.diarize(std::vector<float>()).empty());
}

} // namespace
} // namespace kelvor::testing
