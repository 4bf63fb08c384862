#include "models/speech/FakeSpeechBackend.h"
#include "models/speech/Speech.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

using testing::ScopedEnvironment;

constexpr const char* kFourBit = "kelvorai-app/whisper-large-v3-turbo-4bit";
constexpr const char* kFull = "mlx-community/whisper-large-v3-turbo";

TEST(SpeechModelID, TablesComeFromTheRegistrySpeechRows) {
    EXPECT_EQ(Speech::supportedModelIDs(), (std::set<std::string>{kFourBit, kFull}));
    EXPECT_EQ(Speech::localNameByModelID(),
              (std::map<std::string, std::string>{{kFourBit, "whisper-large-v3-turbo-4bit"},
                                                  {kFull, "whisper-large-v3-turbo"}}));
    EXPECT_EQ(Speech::defaultModelID(), kFourBit);
    EXPECT_EQ(Speech::localName(kFull), "whisper-large-v3-turbo");
}

TEST(SpeechModelID, ResolutionOrderIsExplicitThenEnvironmentThenDefault) {
    struct Case {
        std::optional<std::string> environment;
        std::optional<std::string> explicitID;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, kFourBit},
        {kFull, std::nullopt, kFull},
        {kFull, kFourBit, kFourBit},
        {std::nullopt, kFull, kFull},
    };
    for (const auto& c : cases) {
        const ScopedEnvironment env(std::string(Speech::environmentKey), c.environment);
        EXPECT_EQ(Speech::resolveModelID(c.explicitID), c.expected);
    }
}

TEST(SpeechModelID, RefusedIdsCarryTheIdAndTheSortedSupportedList) {
    struct Case {
        std::optional<std::string> environment;
        std::optional<std::string> explicitID;
        std::string refused;
    };
    const Case cases[] = {
        {"", std::nullopt, ""},                                             // empty variable: no fallback
        {std::nullopt, "whisper-large-v3-turbo", "whisper-large-v3-turbo"}, // a folder name
        {std::nullopt, "MLX-community/whisper-large-v3-turbo", "MLX-community/whisper-large-v3-turbo"},
        {kFull, "", ""},
    };
    for (const auto& c : cases) {
        const ScopedEnvironment env(std::string(Speech::environmentKey), c.environment);
        try {
            (void)Speech::resolveModelID(c.explicitID);
            ADD_FAILURE() << "accepted '" << c.refused << "'";
        } catch (const UnsupportedSpeechModelID& error) {
            EXPECT_EQ(error, UnsupportedSpeechModelID(c.refused, {kFourBit, kFull}));
            EXPECT_EQ(std::string(error.what()), "unsupported speech model id '" + c.refused +
                                                     "'; supported values: " + kFourBit + ", " + kFull);
        }
    }
    EXPECT_THROW((void)Speech::localName("whisper-large-v3-turbo"), UnsupportedSpeechModelID);
}

TEST(SpeechModelID, ACorrectedEnvironmentTakesEffectOnTheNextCall) {
    {
        const ScopedEnvironment env(std::string(Speech::environmentKey), "nope");
        EXPECT_THROW((void)Speech::resolveModelID(), UnsupportedSpeechModelID);
    }
    const ScopedEnvironment env(std::string(Speech::environmentKey), kFull);
    EXPECT_EQ(Speech::resolveModelID(), kFull);
}

TEST(FakeSpeechBackend, LaysCannedTextsEndToEndFromTheStartOffset) {
    FakeSpeechBackend fake(kFull, {"hello there", "general"}, 1500);
    const auto result = fake.transcribe("/does/not/exist.wav", "them", 30000);
    EXPECT_EQ(result, (SpeechTranscriptionResult{kFull,
                                                 {{"them", 30000, 31500, "hello there", kFull, std::nullopt},
                                                  {"them", 31500, 33000, "general", kFull, std::nullopt}},
                                                 "hello there general"}));
}

TEST(FakeSpeechBackend, WithoutTextsReturnsNothingAndTracksItsLifecycle) {
    FakeSpeechBackend fake(kFourBit, {}, 1000);
    EXPECT_EQ(fake.transcribe("x", "me", 5), (SpeechTranscriptionResult{kFourBit, {}, ""}));
    EXPECT_FALSE(fake.warmed());
    EXPECT_FALSE(fake.closed());
    fake.warmUp();
    EXPECT_TRUE(fake.warmed());
    EXPECT_FALSE(fake.unloadModel());
    fake.close();
    EXPECT_TRUE(fake.closed());
    EXPECT_EQ(fake.modelID(), kFourBit);
    EXPECT_EQ(fake.transcribe("x", "me", 0).modelID, kFourBit); // a closed fake still answers
}

TEST(FakeSpeechBackend, RefusesAnUnsupportedId) {
    EXPECT_THROW(FakeSpeechBackend("whisper-large-v3-turbo", {}, 1), UnsupportedSpeechModelID);
}

} // namespace
} // namespace kelvor
