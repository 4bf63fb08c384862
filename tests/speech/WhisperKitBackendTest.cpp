#include "models/speech/WhisperKitBackend.h"

#include "SpeechFixtures.h"
#include "models/speech/Speech.h"
#include "runtime/CancelledError.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "runtime/TimerQueue.h"
#include "toolkit/audio/AudioFile.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>

namespace kelvor {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFourBitModel = "kelvorai-app/whisper-large-v3-turbo-4bit";
constexpr const char* kFullModel = "mlx-community/whisper-large-v3-turbo";

using Raw = WhisperKitBackend::RawResult;
using RawSegment = WhisperKitBackend::RawSegment;

template <class Change> WhisperKitBackend::Options with(Change change) {
    WhisperKitBackend::Options options;
    change(options);
    return options;
}

class WhisperKitBackendTest : public ::testing::Test {
protected:
    void TearDown() override { WhisperKitBackend::clearOverrides(); }

    std::shared_ptr<WhisperKitBackend> make(WhisperKitBackend::Options options = {}) {
        options.modelID = options.modelID.value_or(kFourBitModel);
        options.timers = timers_;
        return WhisperKitBackend::create(std::move(options));
    }

    void advance(std::chrono::seconds seconds) {
        clock_->advance(seconds);
        timers_->runDue();
    }

    testing::SpeechModelsFolder models_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<TimerQueue> timers_ = std::make_shared<TimerQueue>(clock_);
};

TEST_F(WhisperKitBackendTest, VariantsFollowTheTable) {
    EXPECT_EQ(WhisperKitBackend::variantForModelID(kFullModel), "large-v3-v20240930_turbo");
    EXPECT_EQ(WhisperKitBackend::variantForModelID(kFourBitModel), "large-v3-v20240930_turbo_632MB");
    EXPECT_THROW((void)WhisperKitBackend::variantForModelID("whisper-large-v3-turbo"),
                 UnsupportedSpeechModelID);
    EXPECT_THROW(make(with([&](auto& o) { o.modelID = "whisper-large-v3-turbo"; })),
                 UnsupportedSpeechModelID);
    const auto backend = make(with([&](auto& o) { o.modelID = kFullModel; }));
    EXPECT_EQ(backend->whisperKitModel(), "large-v3-v20240930_turbo");
    EXPECT_EQ(backend->modelID(), kFullModel);
    EXPECT_TRUE(backend->engineDescription().starts_with("large-v3-v20240930_turbo"));
}

TEST_F(WhisperKitBackendTest, AMissingFileFailsBeforeAnyUse) {
    const auto backend = make();
    try {
        (void)backend->transcribeFile("/no/such/chunk.wav", "me", 0);
        FAIL() << "no error";
    } catch (const WhisperKitBackend::Error& error) {
        EXPECT_EQ(error, WhisperKitBackend::Error::fileNotFound("/no/such/chunk.wav"));
        EXPECT_STREQ(error.what(), "WhisperKitBackend: audio file not found: /no/such/chunk.wav");
    }
    EXPECT_EQ(backend->inFlight(), 0);
    EXPECT_EQ(backend->idleGeneration(), 0u);
    EXPECT_FALSE(backend->idleTimerPending());
}

TEST_F(WhisperKitBackendTest, SilenceGateCountsVoicedTenthsOfASecond) {
    struct Case {
        std::size_t voicedFrames;
        float threshold;
        std::int64_t expected;
    };
    for (const auto& c : {Case{6, 0.007f, 600}, Case{7, 0.007f, 700}, Case{0, 0.007f, 0}}) {
        std::vector<float> samples(30 * 16000, 0.001f);
        for (std::size_t f = 0; f < c.voicedFrames; ++f) {
            // Spread out: voiced frames need not be consecutive.
            std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(f * 40 * 1600), 1600, 0.05f);
        }
        EXPECT_EQ(WhisperKitBackend::voicedMilliseconds(samples, c.threshold), c.expected) << c.voicedFrames;
    }
    EXPECT_EQ(WhisperKitBackend::voicedMilliseconds({}, 0.007f), 0);
}

TEST_F(WhisperKitBackendTest, SegmentsAreRoundedOntoTheCallersTimeLine) {
    const std::vector<Raw> results = {
        {"ignored",
         {RawSegment{1.25, 1.2, "  late\n end ", -20.0}, RawSegment{0.0625, 2.0, "halves", std::nullopt},
          RawSegment{3.0, 4.0, " \t\n", std::nullopt}}}};
    const auto segments = WhisperKitBackend::buildSegments(results, "them", 60000, kFourBitModel);
    EXPECT_EQ(segments, (std::vector<SpeechTranscriptionSegment>{
                            {"them", 61250, 61250, "late end", kFourBitModel, -20.0},
                            {"them", 60063, 62000, "halves", kFourBitModel, std::nullopt}}));
    // Only white space in the segments, words in the results: one zero-length segment carries them.
    const std::vector<Raw> blank = {{" hello ", {RawSegment{0.0, 1.0, "  ", std::nullopt}}}, {"world\n", {}}};
    EXPECT_EQ(
        WhisperKitBackend::buildSegments(blank, "me", 500, kFullModel),
        (std::vector<SpeechTranscriptionSegment>{{"me", 500, 500, "hello world", kFullModel, std::nullopt}}));
    EXPECT_TRUE(WhisperKitBackend::buildSegments({{" ", {}}}, "me", 0, kFullModel).empty());
}

TEST_F(WhisperKitBackendTest, SegmentLoudness) {
    std::vector<float> samples(16000, 0.5f);
    std::fill_n(samples.begin(), 8000, 0.0f);
    EXPECT_FALSE(WhisperKitBackend::segmentEnergyDBFS(samples, 1.5, 2.0).has_value()); // beyond the end
    EXPECT_EQ(WhisperKitBackend::segmentEnergyDBFS(samples, 0.0, 0.5), -160.0);
    EXPECT_NEAR(*WhisperKitBackend::segmentEnergyDBFS(samples, 0.5, 1.0), 20.0 * std::log10(0.5), 1e-9);
}

TEST_F(WhisperKitBackendTest, FileOverrideResultsArePlacedAndJoined) {
    const auto chunk = models_.path() / "chunk.wav";
    std::ofstream(chunk) << "not read";
    std::optional<WhisperKitBackend::TranscribeRequest> seen;
    WhisperKitBackend::setFileTranscriptionOverride([&](const WhisperKitBackend::TranscribeRequest& request) {
        seen = request;
        return std::vector<Raw>{{" Hello  there ", {RawSegment{0.5, 1.5, " Hello there", std::nullopt}}},
                                {"again", {RawSegment{2.0, 2.5, "again", std::nullopt}}}};
    });
    const auto backend = make();
    const auto result = backend->transcribeFile(chunk.string(), "me", 1000);
    EXPECT_EQ(seen, (WhisperKitBackend::TranscribeRequest{chunk.string(), kFourBitModel,
                                                          "large-v3-v20240930_turbo_632MB"}));
    EXPECT_EQ(result.text, "Hello there again");
    EXPECT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(result.segments[1].startMS, 3000);
    EXPECT_TRUE(backend->isPipelineResident());
    backend->warmUp(); // a file override makes warm-up a no-op
}

TEST_F(WhisperKitBackendTest, NoSamplesReturnNothingWithoutLoading) {
    const auto backend = make();
    EXPECT_EQ(backend->transcribeSamples({}), "");
    EXPECT_FALSE(backend->isPipelineResident());
    EXPECT_EQ(backend->idleGeneration(), 0u);
}

TEST_F(WhisperKitBackendTest, IdleEvictionWaitsForTheLastUseAndRestartsOnANewOne) {
    std::latch firstInside(1), releaseFirst(1);
    std::atomic<int> calls{0};
    WhisperKitBackend::setSampleTranscriptionOverride([&](std::span<const float>) {
        if (calls.fetch_add(1) == 0) {
            firstInside.count_down();
            releaseFirst.wait();
        }
        return std::vector<Raw>{{" ok ", {}}};
    });
    const auto backend = make();
    const std::vector<float> samples(1600, 0.1f);
    Task first = spawn([&] { EXPECT_EQ(backend->transcribeSamples(samples), "ok"); });
    firstInside.wait();
    EXPECT_EQ(backend->transcribeSamples(samples), "ok"); // overlaps the first use
    EXPECT_EQ(backend->inFlight(), 1);
    EXPECT_FALSE(backend->idleTimerPending()); // the first use is still running
    releaseFirst.count_down();
    first.join();
    EXPECT_TRUE(backend->idleTimerPending());
    advance(50s);
    EXPECT_EQ(backend->transcribeSamples(samples), "ok"); // cancels the pending unload, restarts the timer
    advance(40s);
    EXPECT_TRUE(backend->isPipelineResident()); // 90 s after the first timer, but not after the last use
    advance(50s);
    EXPECT_FALSE(backend->isPipelineResident());
    EXPECT_FALSE(backend->idleTimerPending());
}

TEST_F(WhisperKitBackendTest, WarmUpAloneStartsNoTimerAndZeroSecondsNeverEvicts) {
    WhisperKitBackend::setSampleTranscriptionOverride(
        [](std::span<const float>) { return std::vector<Raw>{}; });
    const auto backend = make(with([&](auto& o) { o.idleEvictionSeconds = 0.0; }));
    EXPECT_EQ(backend->transcribeSamples(std::vector<float>(10, 0.1f)), ""); // no results is no error
    EXPECT_FALSE(backend->idleTimerPending());
    advance(1000s);
    EXPECT_TRUE(backend->isPipelineResident());
}

TEST_F(WhisperKitBackendTest, BundlePresenceIsFalseForAnUnsupportedEnvironmentId) {
    models_.writeTinyModel("whisper-large-v3-turbo-4bit");
    EXPECT_TRUE(WhisperKitBackend::isSpeechBundlePresent());
    const testing::ScopedEnvironment env(std::string(Speech::environmentKey), "nope/nothing");
    EXPECT_FALSE(WhisperKitBackend::isSpeechBundlePresent());
    EXPECT_FALSE(WhisperKitBackend::isSpeechBundlePresent(kFullModel)); // no folder
}

TEST_F(WhisperKitBackendTest, DictationGoesAheadOfWaitingChunks) {
    const auto lock = std::make_shared<InferenceLock>();
    const auto chunk = models_.path() / "chunk.wav";
    std::ofstream(chunk) << "x";
    std::mutex orderMutex;
    std::vector<std::string> order;
    WhisperKitBackend::setFileTranscriptionOverride([&](const WhisperKitBackend::TranscribeRequest&) {
        const std::lock_guard guard(orderMutex);
        order.push_back("chunk");
        return std::vector<Raw>{{"c", {}}};
    });
    WhisperKitBackend::setSampleTranscriptionOverride([&](std::span<const float>) {
        const std::lock_guard guard(orderMutex);
        order.push_back("dictation");
        return std::vector<Raw>{{"d", {}}};
    });
    const auto backend = make(with([&](auto& o) { o.inferenceLock = lock; }));
    lock->acquire(InferencePriority::background, {}); // a running chunk
    Task chunkTask = spawn([&] { (void)backend->transcribeFile(chunk.string(), "them", 0); });
    lock->awaitWaiterCount(1);
    Task dictation = spawn([&] { (void)backend->transcribeSamples(std::vector<float>(10, 0.1f)); });
    lock->awaitWaiterCount(2);
    lock->release();
    chunkTask.join();
    dictation.join();
    EXPECT_EQ(order, (std::vector<std::string>{"dictation", "chunk"}));
}

TEST_F(WhisperKitBackendTest, ACancelledWaitEndsTheUse) {
    const auto lock = std::make_shared<InferenceLock>();
    const auto backend = make(with([&](auto& o) { o.inferenceLock = lock; }));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)backend->transcribeSamples(std::vector<float>(10, 0.1f), stop.get_token()),
                 CancelledError);
    EXPECT_EQ(backend->inFlight(), 0);
    EXPECT_FALSE(lock->isOwned());
}

} // namespace
} // namespace kelvor
