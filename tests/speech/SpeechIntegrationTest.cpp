#include "SpeechFixtures.h"
#include "models/speech/ChatDictationSession.h"
#include "models/speech/WhisperKitBackend.h"
#include "models/speech/WhisperSpeechProvisioning.h"
#include "support/FakeHub.h"
#include "toolkit/audio/AudioFile.h"
#include "toolkit/audio/EnergyVad.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kelvor {
namespace {

constexpr const char* kFourBit = "kelvorai-app/whisper-large-v3-turbo-4bit";

class SpeechIntegrationTest : public ::testing::Test {
protected:
    void TearDown() override { WhisperKitBackend::clearOverrides(); }

    // Real speech from espeak-ng (22.05 kHz mono), optionally made 44.1 kHz stereo by sox.
    std::filesystem::path speak(const std::string& text, bool stereo44k = false) {
        const auto wav = models_.path() / "spoken.wav";
        const std::string say = "espeak-ng -w '" + wav.string() + "' '" + text + "'";
        EXPECT_EQ(std::system(say.c_str()), 0) << say;
        if (!stereo44k) {
            return wav;
        }
        const auto converted = models_.path() / "spoken-44k.wav";
        const std::string sox = "sox '" + wav.string() + "' -r 44100 -c 2 '" + converted.string() + "'";
        EXPECT_EQ(std::system(sox.c_str()), 0) << sox;
        return converted;
    }

    testing::SpeechModelsFolder models_;
};

TEST_F(SpeechIntegrationTest, SpokenAudioIsReadResampledAndPlacedThroughTheOverride) {
    const auto wav = speak("Hello from Kelvor, this is a meeting test.");
    const auto samples = toolkit::readMonoAudio(wav);
    ASSERT_GT(samples.size(), 16000u);
    // The same speech as 44.1 kHz stereo: channels summed, resampled to the same length.
    const auto stereo = toolkit::readMonoAudio(speak("Hello from Kelvor, this is a meeting test.", true));
    EXPECT_NEAR(static_cast<double>(stereo.size()), static_cast<double>(samples.size()), 160.0);
    EXPECT_NEAR(toolkit::EnergyVad::rootMeanSquare(stereo), 2.0 * toolkit::EnergyVad::rootMeanSquare(samples),
                0.05 * toolkit::EnergyVad::rootMeanSquare(stereo));
    EXPECT_GE(
        WhisperKitBackend::voicedMilliseconds(samples, WhisperKitBackend::defaultSilenceGateEnergyThreshold),
        700);

    WhisperKitBackend::setFileTranscriptionOverride([](const WhisperKitBackend::TranscribeRequest& request) {
        const auto audio = toolkit::readMonoAudio(request.audioPath);
        const double seconds = static_cast<double>(audio.size()) / 16000.0;
        return std::vector<WhisperKitBackend::RawResult>{
            {"Hello from Kelvor.",
             {{0.0, seconds, " Hello from Kelvor.",
               WhisperKitBackend::segmentEnergyDBFS(audio, 0.0, seconds)}}}};
    });
    auto options = WhisperKitBackend::Options{};
    options.timers = std::make_shared<TimerQueue>(std::make_shared<ManualClock>());
    const auto backend = WhisperKitBackend::create(options);
    const auto result = backend->transcribeFile(wav.string(), "me", 120000);
    ASSERT_EQ(result.segments.size(), 1u);
    const auto& segment = result.segments[0];
    EXPECT_EQ(segment.startMS, 120000);
    EXPECT_NEAR(static_cast<double>(segment.endMS - segment.startMS), samples.size() / 16.0, 1.0);
    ASSERT_TRUE(segment.energyDBFS.has_value());
    EXPECT_LT(*segment.energyDBFS, 0.0);
    EXPECT_GT(*segment.energyDBFS, -40.0);
    EXPECT_EQ(result.text, "Hello from Kelvor.");
}

TEST_F(SpeechIntegrationTest, DictationCutsSpokenSentencesAtTheirPauses) {
    const auto first = toolkit::readMonoAudio(speak("First sentence."));
    const auto second = toolkit::readMonoAudio(speak("And the second one."));
    std::vector<std::size_t> lengths;
    WhisperKitBackend::setSampleTranscriptionOverride([&](std::span<const float> samples) {
        lengths.push_back(samples.size());
        return std::vector<WhisperKitBackend::RawResult>{{"sentence " + std::to_string(lengths.size()), {}}};
    });
    auto options = WhisperKitBackend::Options{};
    options.timers = std::make_shared<TimerQueue>(std::make_shared<ManualClock>());
    const auto backend = WhisperKitBackend::create(options);
    ChatDictationSession session(backend, ChatDictationSession::Options{});
    auto stream = session.textSegments();
    const std::vector<float> pause(16000, 0.0f);
    for (const auto* audio : {&first, &pause, &second, &pause}) {
        for (std::size_t i = 0; i < audio->size(); i += 1600) { // 0.1 s pieces, as a microphone delivers them
            session.appendSamples(
                std::span(*audio).subspan(i, std::min<std::size_t>(1600, audio->size() - i)));
        }
    }
    session.finish();
    std::vector<std::string> texts;
    while (auto text = stream.next()) {
        texts.push_back(*text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"sentence 1", "sentence 2"}));
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_LE(lengths[0], first.size() + 1600);
    EXPECT_GT(lengths[0], first.size() / 2);
}

TEST_F(SpeechIntegrationTest, DownloadFetchesTheWeightsAndTheVocabulary) {
    testing::FakeHub hub;
    const testing::ScopedEnvironment endpoint("KELVOR_HUB_ENDPOINT", hub.endpoint());
    const auto source = models_.path() / "source";
    std::filesystem::create_directories(source);
    models_.writeTinyModel("staging-source");
    const auto written = ModelDownloader::modelsDirectory() / "staging-source";
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    };
    hub.addRepository(kFourBit, {{"config.json", read(written / "config.json")},
                                 {"weights.safetensors", read(written / "weights.safetensors")}});
    hub.addRepository(WhisperKitBackend::vocabularyRepository,
                      {{"tokenizer.json", read(written / "tokenizer.json")}});
    std::filesystem::remove_all(written);

    const WhisperSpeechProvisioning provisioning;
    EXPECT_FALSE(provisioning.isSpeechBundlePresent());
    std::vector<std::string> progress;
    WhisperKitBackend::downloadSpeechBundle(std::nullopt,
                                            [&](const std::string& line) { progress.push_back(line); });
    EXPECT_TRUE(provisioning.isSpeechBundlePresent());
    EXPECT_EQ(progress.front(), "Downloading speech weights…");
    EXPECT_EQ(progress.back(), "Downloading speech Core ML bundle…");
    progress.clear();
    WhisperKitBackend::downloadSpeechBundle(std::nullopt,
                                            [&](const std::string& line) { progress.push_back(line); });
    EXPECT_TRUE(progress.empty()); // both present: nothing downloaded or reported
    EXPECT_EQ(hub.downloadCount(WhisperKitBackend::vocabularyRepository, "tokenizer.json"), 1);

    auto options = WhisperKitBackend::Options{};
    options.timers = std::make_shared<TimerQueue>(std::make_shared<ManualClock>());
    const auto backend = WhisperKitBackend::create(options);
    EXPECT_NO_THROW(backend->warmUp());
    EXPECT_TRUE(backend->isPipelineResident());
}

// The backend over the engine with a tiny random model (not a concurrency test: the decoding is
// numeric work that a thread sanitizer would only slow down).
class WhisperEngineBackendTest : public ::testing::Test {
protected:
    std::shared_ptr<WhisperKitBackend> make(WhisperKitBackend::Options options = {}) {
        options.modelID = kFourBit;
        options.timers = std::make_shared<TimerQueue>(std::make_shared<ManualClock>());
        return WhisperKitBackend::create(std::move(options));
    }
    template <class Change> std::shared_ptr<WhisperKitBackend> make(Change change) {
        WhisperKitBackend::Options options;
        change(options);
        return make(std::move(options));
    }

    testing::SpeechModelsFolder models_;
};

TEST_F(WhisperEngineBackendTest, UnloadReportsResidencyOnceAndTheNextRunLoadsAgain) {
    models_.writeTinyModel("whisper-large-v3-turbo-4bit");
    const auto backend = make();
    backend->warmUp();
    EXPECT_TRUE(backend->isPipelineResident());
    EXPECT_FALSE(backend->idleTimerPending()); // warm-up is not a use
    EXPECT_TRUE(backend->unloadPipeline());
    EXPECT_FALSE(backend->unloadPipeline());
    (void)backend->transcribeSamples(std::vector<float>(8000, 0.0f));
    EXPECT_TRUE(backend->isPipelineResident());
    EXPECT_TRUE(backend->unloadModel());
}

TEST_F(WhisperEngineBackendTest, AMissingVocabularyFailsUntilProvisioned) {
    const auto folder = models_.writeTinyModel("whisper-large-v3-turbo-4bit", false);
    const auto backend = make([&](auto& o) { o.download = false; });
    const std::vector<float> samples(16000, 0.0f);
    try {
        (void)backend->transcribeSamples(samples);
        FAIL() << "no error";
    } catch (const WhisperKitBackend::Error& error) {
        EXPECT_EQ(error, WhisperKitBackend::Error::whisperKitModelNotFound("whisper-large-v3-turbo-4bit",
                                                                           "large-v3-v20240930_turbo_632MB"));
        EXPECT_EQ(std::string(error.what()),
                  "WhisperKitBackend: no Core ML bundle for variant 'large-v3-v20240930_turbo_632MB' under " +
                      (ModelDownloader::modelsDirectory() / "whisper-large-v3-turbo-4bit").string() +
                      "/whisperkit");
    }
    EXPECT_EQ(backend->inFlight(), 0);
    EXPECT_FALSE(WhisperKitBackend::isSpeechBundlePresent());
    models_.writeTinyModel("whisper-large-v3-turbo-4bit");
    EXPECT_TRUE(WhisperKitBackend::isSpeechBundlePresent());
    EXPECT_NO_THROW((void)backend->transcribeSamples(samples));
}

TEST_F(WhisperEngineBackendTest, SilentChunksSkipTheDecoder) {
    models_.writeTinyModel("whisper-large-v3-turbo-4bit");
    const auto chunk = models_.path() / "chunk.wav";
    const auto write = [&](std::size_t voicedFrames) {
        std::vector<float> samples(30 * 16000, 0.0f);
        for (std::size_t f = 0; f < voicedFrames; ++f) {
            for (std::size_t i = 0; i < 1600; ++i) {
                samples[f * 3 * 1600 + i] = 0.05f * std::sin(static_cast<float>(i) * 0.3f);
            }
        }
        toolkit::writeMonoWav(chunk, samples, 16000);
    };
    const auto backend = make();
    write(6);
    EXPECT_EQ(backend->transcribeFile(chunk.string(), "me", 0),
              (SpeechTranscriptionResult{kFourBit, {}, ""}));
    write(7);
    const auto decoded = backend->transcribeFile(chunk.string(), "me", 60000);
    EXPECT_FALSE(decoded.text.empty()); // the tiny random model always says something
    for (const auto& segment : decoded.segments) {
        EXPECT_GE(segment.startMS, 60000);
        EXPECT_LE(segment.startMS, segment.endMS);
        EXPECT_EQ(segment.modelID, kFourBit);
        EXPECT_EQ(segment.lane, "me");
    }
    const auto ungated = make([&](auto& o) { o.silenceGateEnergyThreshold = 0.0f; });
    write(0);
    EXPECT_FALSE(ungated->transcribeFile(chunk.string(), "me", 0).text.empty());
}

TEST_F(WhisperEngineBackendTest, UnreadableAudioFailsAfterReleasingTheLockAndEndingTheUse) {
    models_.writeTinyModel("whisper-large-v3-turbo-4bit");
    const auto chunk = models_.path() / "chunk.wav";
    std::ofstream(chunk) << "RIFF but not really audio";
    const auto lock = std::make_shared<InferenceLock>();
    const auto backend = make([&](auto& o) { o.inferenceLock = lock; });
    EXPECT_THROW((void)backend->transcribeFile(chunk.string(), "me", 0), toolkit::AudioFileError);
    EXPECT_FALSE(lock->isOwned());
    EXPECT_EQ(backend->inFlight(), 0);
    EXPECT_TRUE(backend->isPipelineResident()); // loaded before the audio was read
    EXPECT_TRUE(backend->idleTimerPending());
}

} // namespace
} // namespace kelvor
