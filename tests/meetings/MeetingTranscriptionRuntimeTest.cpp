#include "meetings/transcription/MeetingTranscriptionRuntime.h"

#include "meetings/MeetingProcessingFixture.h"

#include <atomic>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

class MeetingTranscriptionRuntimeTest : public MeetingProcessingFixture {
protected:
    std::unique_ptr<MeetingTranscriptionRuntime> makeRuntime(std::int64_t burstLimit = 50) {
        MeetingTranscriptionRuntime::Configuration configuration;
        configuration.repository = repository;
        configuration.speechBackend = speech;
        configuration.tracks = tracks;
        configuration.onPipelineReady = [this](const MeetingPipeline&) { ++ready; };
        configuration.onDrained = [this] { ++drained; };
        configuration.burstLimit = burstLimit;
        configuration.clock = clock;
        auto runtime = std::make_unique<MeetingTranscriptionRuntime>(std::move(configuration));
        runtime->setOnError([this](const std::string& text) {
            const std::lock_guard lock(mutex);
            errors.push_back(text);
        });
        return runtime;
    }

    // Blocks until the runtime has parked with nothing pending.
    static void settle(MeetingTranscriptionRuntime& runtime) {
        ASSERT_TRUE(runtime.waitUntilIdle(std::chrono::seconds(60)));
    }

    std::shared_ptr<ScriptedSpeechBackend> speech = std::make_shared<ScriptedSpeechBackend>();
    std::atomic<int> ready{0};
    std::atomic<int> drained{0};
    std::mutex mutex;
    std::vector<std::string> errors;
};

TEST_F(MeetingTranscriptionRuntimeTest, NewRuntimeIsIdleAndNotRunning) {
    auto runtime = makeRuntime();
    EXPECT_TRUE(runtime->waitUntilIdle(std::chrono::seconds(0)));
    EXPECT_FALSE(runtime->isRunning());
    EXPECT_FALSE(runtime->lastDrainResult());
}

TEST_F(MeetingTranscriptionRuntimeTest, BurstStopsAtTheLimitUntilTheNextWake) {
    const std::string id = pipelineIn("recording");
    for (int i = 0; i < 7; ++i) {
        chunkOf(id, "me", i * 1000, (i + 1) * 1000);
    }
    auto runtime = makeRuntime(3);
    runtime->wake();
    settle(*runtime);
    EXPECT_EQ(runtime->lastDrainResult()->processed, 3);
    EXPECT_EQ(repo->countAudioChunks(id), 4);
    EXPECT_EQ(drained, 1);
    runtime->wake();
    settle(*runtime);
    EXPECT_EQ(repo->countAudioChunks(id), 1);
    EXPECT_EQ(drained, 2);
}

TEST_F(MeetingTranscriptionRuntimeTest, WakesDuringABurstCollapseIntoOneMore) {
    const std::string id = pipelineIn("recording");
    chunkOf(id, "me", 0, 1000);
    speech->hold();
    auto runtime = makeRuntime();
    runtime->wake();
    runtime->wake(); // before the loop took the first: still one burst
    speech->awaitHeld(1);
    chunkOf(id, "me", 1000, 2000);
    for (int i = 0; i < 10; ++i) {
        runtime->wake();
    }
    EXPECT_FALSE(runtime->waitUntilIdle(std::chrono::seconds(0)));
    speech->release();
    settle(*runtime);
    // The held burst and exactly one more: the twelve wakes ran two bursts in all.
    EXPECT_EQ(runtime->completedBursts(), 2U);
    // The second chunk was leased by the first burst's next pass or by the extra
    // burst; together they transcribed exactly the two chunks.
    EXPECT_EQ(speech->transcriptions(), 2);
    EXPECT_EQ(repo->countAudioChunks(id), 0);
    EXPECT_LE(drained, 2);
    EXPECT_GE(drained, 1);
}

TEST_F(MeetingTranscriptionRuntimeTest, FailedWarmUpIsReportedAndRetriedOnTheNextWake) {
    const std::string id = pipelineIn("recording");
    chunkOf(id, "me", 0, 1000);
    speech->failWarmUps(1);
    auto runtime = makeRuntime();
    runtime->wake();
    settle(*runtime);
    EXPECT_EQ(runtime->lastDrainResult(),
              (MeetingTranscriptionBurstResult{0, 1, 0, 0, 0, {"speech model missing"}}));
    EXPECT_EQ(errors, std::vector<std::string>{"speech model missing"});
    EXPECT_EQ(drained, 0);
    EXPECT_EQ(repo->countAudioChunks(id), 1);
    runtime->wake();
    settle(*runtime);
    EXPECT_EQ(speech->warmUps(), 2);
    EXPECT_EQ(runtime->lastDrainResult()->processed, 1);
    runtime->wake();
    settle(*runtime);
    EXPECT_EQ(speech->warmUps(), 2); // warm once the worker exists
}

TEST_F(MeetingTranscriptionRuntimeTest, FailedChunksReachTheErrorHandlerJoined) {
    const std::string id = pipelineIn("recording");
    chunkOf(id, "me", 0, 1000);
    chunkOf(id, "me", 1000, 2000);
    speech->setScript(
        [](const std::string& path, const std::string&, std::int64_t) -> SpeechTranscriptionResult {
            throw std::runtime_error("bad " + std::filesystem::path(path).stem().string());
        });
    auto runtime = makeRuntime();
    runtime->wake();
    settle(*runtime);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0], "bad " + id + "-me-0\nbad " + id + "-me-1000");
    EXPECT_EQ(drained, 0);
}

TEST_F(MeetingTranscriptionRuntimeTest, StopDuringABurstWaitsForIt) {
    const std::string id = pipelineIn("stopped");
    chunkOf(id, "them", 0, 1000);
    speech->hold();
    auto runtime = makeRuntime();
    runtime->wake();
    speech->awaitHeld(1);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        runtime->stop();
        stopped = true;
    });
    speech->release();
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(repo->countAudioChunks(id), 0); // the burst finished its chunk
    EXPECT_EQ(repo->meetingPipeline(id)->status, "summarizing");
    EXPECT_EQ(ready, 1);
    runtime->stop(); // returns at once
    chunkOf(id, "them", 1000, 2000);
    runtime->wake();
    EXPECT_FALSE(runtime->isRunning());
    EXPECT_EQ(speech->transcriptions(), 1);
}

} // namespace
} // namespace kelvor::testing
