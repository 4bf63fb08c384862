#include "meetings/transcription/MeetingTranscriptionWorker.h"

#include "meetings/MeetingProcessingFixture.h"
#include "meetings/transcription/SpeechSpecialTokens.h"
#include "util/Uuid.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

class MeetingTranscriptionWorkerTest : public MeetingProcessingFixture {
protected:
    MeetingTranscriptionWorker makeWorker() {
        MeetingTranscriptionWorker::Configuration configuration;
        configuration.repository = repository;
        configuration.speechBackend = speech;
        configuration.tracks = tracks;
        configuration.onPipelineReady = [this](const MeetingPipeline& p) { ready.push_back(p); };
        configuration.leaseTimeoutSeconds = 1800.0;
        configuration.clock = clock;
        return MeetingTranscriptionWorker(std::move(configuration));
    }

    // A segment of one lane with an energy, as the recogniser would report it.
    static SpeechTranscriptionSegment segment(const std::string& lane, std::int64_t start, std::int64_t end,
                                              std::optional<double> energy,
                                              const std::string& text = "words") {
        return {lane, start, end, text, "scripted-speech", energy};
    }

    void scriptSegments(std::vector<SpeechTranscriptionSegment> result) {
        speech->setScript([result](const std::string&, const std::string&, std::int64_t) {
            return SpeechTranscriptionResult{"scripted-speech", result, ""};
        });
    }

    std::shared_ptr<ScriptedSpeechBackend> speech = std::make_shared<ScriptedSpeechBackend>();
    std::vector<MeetingPipeline> ready;
};

TEST(SpeechSpecialTokens, Table) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<|0.00|> Hello  world<|1.20|>", "Hello world"},
        {"<|a|b|> kept", "<|a|b|> kept"},
        {"<|en|><|transcribe|>line one\nline  two", "line one\nline two"},
        {"\t<|notimestamps|>\t", ""},
        {"a\t\tb", "a b"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(stripSpeechSpecialTokens(input), expected) << input;
    }
}

TEST_F(MeetingTranscriptionWorkerTest, StaleClaimsAreTakenBackByAge) {
    const std::string id = pipelineIn("recording");
    struct Case {
        std::optional<std::chrono::minutes> claimedAgo;
        bool takenBack;
    };
    const std::vector<Case> cases{
        {std::chrono::minutes(31), true}, {std::chrono::minutes(29), false}, {std::nullopt, true}};
    std::vector<std::int64_t> chunkIDs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto chunk =
            chunkOf(id, "me", static_cast<std::int64_t>(i) * 1000, static_cast<std::int64_t>(i + 1) * 1000);
        const std::string claimed =
            cases[i].claimedAgo ? "'" + isoTimestamp(clock->now() - *cases[i].claimedAgo) + "'" : "NULL";
        db->run("UPDATE meeting_audio_chunks SET status = 'transcribing', attempt_count = 1, claimed_at = " +
                    claimed + " WHERE id = ?",
                {SQLValue::integer(chunk.id)});
        chunkIDs.push_back(chunk.id);
    }
    auto worker = makeWorker();
    const auto first = worker.transcribeOnce();
    EXPECT_EQ(first.recovered, 2);
    EXPECT_EQ(first.processed, 1);
    EXPECT_EQ(first.chunkID, chunkIDs[0]); // back in the queue, leased again at once
    EXPECT_EQ(repo->audioChunk(chunkIDs[1])->status, "transcribing");
    EXPECT_EQ(repo->audioChunk(chunkIDs[2])->status, "pending");
}

TEST_F(MeetingTranscriptionWorkerTest, PassWithNothingPendingAdvancesMeetings) {
    const std::string id = pipelineIn("stopped");
    auto worker = makeWorker();
    const auto result = worker.transcribeOnce();
    EXPECT_EQ(result,
              (MeetingTranscriptionOnceResult{0, 0, 0, 1, 0, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(repo->meetingPipeline(id)->status, "summarizing");
    ASSERT_EQ(ready.size(), 1U);
    EXPECT_EQ(ready[0].status, "summarizing");
}

TEST_F(MeetingTranscriptionWorkerTest, SpecialTokenOnlyChunkIsConsumed) {
    const std::string id = pipelineIn("recording");
    const auto chunk = chunkOf(id, "them", 0, 1000);
    scriptSegments(
        {segment("them", 0, 500, -20.0, "<|0.00|>  <|0.50|>"), segment("them", 500, 1000, -20.0, " \t ")});
    auto worker = makeWorker();
    const auto result = worker.transcribeOnce();
    EXPECT_EQ(result.processed, 1);
    EXPECT_EQ(result.segments, 0);
    EXPECT_FALSE(repo->audioChunk(chunk.id));
    EXPECT_FALSE(fs::exists(chunk.path));
    EXPECT_TRUE(segments(id).empty());
}

TEST_F(MeetingTranscriptionWorkerTest, FailedTranscriptionDiscardsTheChunk) {
    const std::string id = pipelineIn("stopped");
    const auto chunk = chunkOf(id, "them", 0, 1000);
    speech->setScript([](const std::string&, const std::string&, std::int64_t) -> SpeechTranscriptionResult {
        throw std::runtime_error("decoder broke");
    });
    auto worker = makeWorker();
    const auto burst = worker.transcribeBurst(5);
    EXPECT_EQ(burst, (MeetingTranscriptionBurstResult{0, 1, 1, 1, 0, {"decoder broke"}}));
    EXPECT_EQ(speech->transcriptions(), 1); // no retry
    EXPECT_FALSE(repo->audioChunk(chunk.id));
    EXPECT_FALSE(fs::exists(chunk.path));
    EXPECT_FALSE(tracks->readDiarizationTrack(id));
    EXPECT_EQ(repo->meetingPipeline(id)->status, "summarizing");
}

TEST_F(MeetingTranscriptionWorkerTest, FailedPassResultCarriesTheError) {
    const std::string id = pipelineIn("recording");
    const auto chunk = chunkOf(id, "me", 0, 1000);
    speech->setScript([](const std::string&, const std::string&, std::int64_t) -> SpeechTranscriptionResult {
        throw std::runtime_error("no model");
    });
    auto worker = makeWorker();
    EXPECT_EQ(worker.transcribeOnce(),
              (MeetingTranscriptionOnceResult{0, 1, 1, 0, 0, "no model", chunk.id, std::nullopt}));
}

TEST_F(MeetingTranscriptionWorkerTest, CancelledTranscriptionPutsTheChunkBack) {
    const std::string id = pipelineIn("stopped");
    const auto chunk = chunkOf(id, "them", 0, 1000);
    speech->hold();
    auto worker = makeWorker();
    std::stop_source stop;
    std::exception_ptr error;
    std::thread pass([&] {
        try {
            worker.transcribeOnce(std::nullopt, stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    speech->awaitHeld(1);
    stop.request_stop();
    pass.join();
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
    const auto row = repo->audioChunk(chunk.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "pending");
    EXPECT_EQ(row->attemptCount, 0);
    EXPECT_TRUE(fs::exists(chunk.path));
    EXPECT_EQ(repo->meetingPipeline(id)->status, "stopped");
    speech->release();
    EXPECT_EQ(worker.transcribeOnce().processed, 1); // the next pass takes it
}

TEST_F(MeetingTranscriptionWorkerTest, CrossLaneSuppressionTable) {
    struct Case {
        double quiet;
        std::optional<double> louder;
        bool suppressed;
    };
    const std::vector<Case> cases{
        {-50.0, -30.0, true},  // gap 20 dB
        {-50.0, -36.0, false}, // gap 14 dB
        {-35.0, 0.0, false},   // above the floor
        {-55.0, -40.0, false}, // gap of exactly 15 dB
        {-40.0, -10.0, false}, // exactly at the floor
        {-60.0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const std::string id = pipelineIn("recording");
        chunkOf(id, "me", 0, 2000);
        chunkOf(id, "them", 0, 2000);
        auto worker = makeWorker();
        scriptSegments({segment("me", 0, 2000, c.louder)});
        worker.transcribeOnce();
        scriptSegments({segment("them", 500, 1500, c.quiet)});
        worker.transcribeOnce();
        const auto stored = segments(id);
        ASSERT_EQ(stored.size(), 2U);
        const auto them =
            std::find_if(stored.begin(), stored.end(), [](const auto& s) { return s.lane == "them"; });
        EXPECT_EQ(them->status, c.suppressed ? "suppressed" : "pending_summary")
            << c.quiet << " under " << c.louder.value_or(999);
    }
}

TEST_F(MeetingTranscriptionWorkerTest, OnlyTheOtherSideReachesTheTrack) {
    const std::string id = pipelineIn("recording");
    chunkOf(id, "me", 0, 1000, std::vector<float>(16000, 0.5F));
    chunkOf(id, "them", 1000, 2000, std::vector<float>(16000, 0.25F));
    auto worker = makeWorker();
    EXPECT_EQ(worker.transcribeBurst(10).processed, 2);
    const auto track = tracks->readDiarizationTrack(id);
    ASSERT_TRUE(track);
    ASSERT_EQ(track->size(), 32000U); // one second of zeros where "me" spoke, then "them"
    EXPECT_EQ((*track)[0], 0.0F);
    EXPECT_NEAR((*track)[20000], 0.25F, 1e-3);
}

TEST_F(MeetingTranscriptionWorkerTest, BurstLimits) {
    // A "stopped" meeting without chunks is advanced only by a pass that leases nothing,
    // which shows whether the burst ran its closing pass.
    struct Case {
        std::int64_t limit;
        int pending;
        std::int64_t processed;
        std::int64_t advanced;
    };
    const std::vector<Case> cases{{0, 2, 0, 0}, {3, 5, 3, 0}, {1, 1, 1, 0}, {5, 1, 1, 1}};
    for (const Case& c : cases) {
        const std::string recording = pipelineIn("recording");
        const std::string stopped = pipelineIn("stopped");
        for (int i = 0; i < c.pending; ++i) {
            chunkOf(recording, "me", i * 1000, (i + 1) * 1000);
        }
        const int before = speech->transcriptions();
        auto worker = makeWorker();
        const auto burst = worker.transcribeBurst(c.limit);
        EXPECT_EQ(burst.processed, c.processed) << c.limit;
        EXPECT_EQ(burst.advanced, c.advanced) << c.limit;
        EXPECT_EQ(speech->transcriptions() - before, c.processed);
        EXPECT_EQ(repo->countAudioChunks(recording), c.pending - c.processed);
        EXPECT_EQ(repo->meetingPipeline(stopped)->status, c.advanced ? "summarizing" : "stopped");
        repo->deleteMeetingPipeline(stopped);
        repo->deleteMeetingPipeline(recording);
    }
}

TEST_F(MeetingTranscriptionWorkerTest, StoppedMeetingAdvancesWithItsLastChunk) {
    const std::string id = pipelineIn("stopped");
    const auto first = chunkOf(id, "me", 0, 1000);
    const auto second = chunkOf(id, "them", 1000, 2000);
    db->run("UPDATE meeting_audio_chunks SET status = 'transcribing', claimed_at = ? WHERE id = ?",
            {isoTimestamp(clock->now()), SQLValue::integer(second.id)});
    auto worker = makeWorker();
    EXPECT_EQ(worker.transcribeOnce().advanced, 0); // the claimed chunk still holds it
    EXPECT_EQ(repo->meetingPipeline(id)->status, "stopped");
    db->run("UPDATE meeting_audio_chunks SET status = 'pending' WHERE id = ?",
            {SQLValue::integer(second.id)});
    const auto last = worker.transcribeOnce();
    EXPECT_EQ(last.advanced, 1);
    EXPECT_EQ(repo->meetingPipeline(id)->status, "summarizing");
    EXPECT_EQ(ready.size(), 1U);
    EXPECT_EQ(first.pipelineID, id);
}

TEST_F(MeetingTranscriptionWorkerTest, StoredRowsKeepEnergyAndModel) {
    const std::string id = pipelineIn("recording");
    chunkOf(id, "me", 30000, 60000);
    scriptSegments({segment("me", 30000, 31000, -12.5, "<|en|> Hi there"),
                    segment("me", 31000, 32000, std::nullopt, "ok")});
    auto worker = makeWorker();
    EXPECT_EQ(worker.transcribeOnce().segments, 2);
    const auto stored = segments(id);
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_EQ(stored[0].text, "Hi there");
    EXPECT_EQ(stored[0].energyDBFS, -12.5);
    EXPECT_EQ(stored[0].status, "pending_summary");
    EXPECT_EQ(stored[0].modelID, "scripted-speech");
    EXPECT_FALSE(stored[1].energyDBFS);
}

} // namespace
} // namespace kelvor::testing
