#include "repository/MeetingFixture.h"
#include "store/RepositoryError.h"
#include "util/Uuid.h"

#include <functional>
#include <stdexcept>

namespace kelvor::testing {
namespace {

using nlohmann::json;
using Ids = std::vector<std::int64_t>;

class MeetingPipelinesTest : public MeetingFixture {
protected:
    void expectInvalidStatus(const std::function<void()>& call, const std::string& status) {
        try {
            call();
            ADD_FAILURE() << "status " << status << " was accepted";
        } catch (const RepositoryError& error) {
            EXPECT_EQ(error, RepositoryError::invalidMeetingPipelineStatus(status));
            EXPECT_EQ(std::string(error.what()), "invalid meeting pipeline status: " + status);
        }
    }
};

TEST_F(MeetingPipelinesTest, CreateFillsDefaults) {
    const MeetingPipeline plain =
        repo->createMeetingPipeline(std::nullopt, std::nullopt, "recording", std::nullopt, std::nullopt);
    EXPECT_TRUE(Uuid::isCanonical(plain.id));
    EXPECT_EQ(plain.id, Uuid::parse(plain.id)->upperText());
    EXPECT_EQ(plain.startedAt, "2024-05-06T10:00:00Z");
    EXPECT_EQ(plain.status, "recording");
    EXPECT_EQ(plain.title, std::nullopt);
    EXPECT_EQ(plain.endedAt, std::nullopt);
    EXPECT_EQ(text("SELECT metadata_json FROM meeting_pipeline WHERE id = ?", {plain.id}), "{}");
    EXPECT_EQ(repo->meetingPipeline(plain.id), plain);

    const json metadata = {{"session_id", "S1"}, {"segment_index", 0}};
    const MeetingPipeline full = repo->createMeetingPipeline(" Weekly ", "2024-05-06T09:00:00Z", "stopped",
                                                             "Zoom", "cal-1", metadata, "P1");
    EXPECT_EQ(full.id, "P1");
    EXPECT_EQ(full.title, " Weekly ");
    EXPECT_EQ(full.startedAt, "2024-05-06T09:00:00Z");
    EXPECT_EQ(full.sourceApp, "Zoom");
    EXPECT_EQ(full.calendarEventID, "cal-1");
    EXPECT_EQ(full.metadata, metadata);

    EXPECT_THROW(pipeline("P1"), DatabaseError);
    expectInvalidStatus([&] { pipeline("P2", "done"); }, "done");
    EXPECT_THROW(repo->createMeetingPipeline(std::nullopt, std::nullopt, "recording", std::nullopt,
                                             std::nullopt, json::array()),
                 std::invalid_argument);
    EXPECT_EQ(count("meeting_pipeline"), 2);
    EXPECT_EQ(repo->meetingPipeline("missing"), std::nullopt);
}

TEST_F(MeetingPipelinesTest, StatusChangesKeepEndAndErrorUnlessGiven) {
    pipeline("P");
    const auto stopped = repo->updateMeetingPipelineStatus("P", "stopped", "2024-05-06T11:00:00Z");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, "stopped");
    EXPECT_EQ(stopped->endedAt, "2024-05-06T11:00:00Z");
    EXPECT_EQ(stopped->lastError, std::nullopt);

    const auto failed = repo->updateMeetingPipelineStatus("P", "failed", std::nullopt, "fold failed");
    EXPECT_EQ(failed->endedAt, "2024-05-06T11:00:00Z");
    EXPECT_EQ(failed->lastError, "fold failed");
    const auto again = repo->updateMeetingPipelineStatus("P", "transcribing");
    EXPECT_EQ(again->endedAt, "2024-05-06T11:00:00Z");
    EXPECT_EQ(again->lastError, "fold failed");

    expectInvalidStatus([&] { repo->updateMeetingPipelineStatus("P", "Stopped"); }, "Stopped");
    EXPECT_EQ(repo->meetingPipeline("P")->status, "transcribing");
    EXPECT_EQ(repo->updateMeetingPipelineStatus("missing", "stopped"), std::nullopt);
}

TEST_F(MeetingPipelinesTest, RenameTrimsAndMetadataIsReplacedWhole) {
    pipeline("P");
    EXPECT_EQ(repo->renameMeetingPipeline("P", " Retro \n")->title, "Retro");
    EXPECT_EQ(repo->renameMeetingPipeline("P", "   ")->title, std::nullopt);
    EXPECT_EQ(repo->renameMeetingPipeline("P", std::nullopt)->title, std::nullopt);
    EXPECT_EQ(repo->renameMeetingPipeline("missing", "x"), std::nullopt);

    repo->updatePipelineMetadata("P", {{"session_id", "S"}, {"notes_md", "a"}});
    const auto replaced = repo->updatePipelineMetadata("P", {{"notes_md", "b"}});
    EXPECT_EQ(replaced->metadata, (json{{"notes_md", "b"}}));
    EXPECT_EQ(repo->updatePipelineMetadata("missing", json::object()), std::nullopt);
}

TEST_F(MeetingPipelinesTest, ListingNewestStartFirstWithOptionalStatus) {
    const char* statuses[] = {"recording", "stopped", "transcribing", "summarizing", "failed"};
    for (int i = 0; i < 5; ++i) {
        repo->createMeetingPipeline(std::nullopt, "2024-05-0" + std::to_string(i + 1) + "T10:00:00Z",
                                    statuses[i], std::nullopt, std::nullopt, nullptr,
                                    "P" + std::to_string(i + 1));
    }
    std::vector<std::string> ids;
    for (const auto& listed : repo->listMeetingPipelines(10)) {
        ids.push_back(listed.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"P5", "P4", "P3", "P2", "P1"}));
    EXPECT_EQ(repo->listMeetingPipelines(2).size(), 2U);
    const auto stopped = repo->listMeetingPipelines(10, "stopped");
    ASSERT_EQ(stopped.size(), 1U);
    EXPECT_EQ(stopped.front().id, "P2");
    expectInvalidStatus([&] { repo->listMeetingPipelines(10, "done"); }, "done");
}

TEST_F(MeetingPipelinesTest, ActiveProbeIgnoresFailedPipelines) {
    EXPECT_FALSE(repo->countActiveMeetings());
    pipeline("F", "failed");
    EXPECT_FALSE(repo->countActiveMeetings());
    pipeline("S", "stopped");
    EXPECT_TRUE(repo->countActiveMeetings());
}

TEST_F(MeetingPipelinesTest, DeletingAPipelineTakesItsChunksAndSegments) {
    pipeline("P");
    pipeline("Q");
    chunk("P");
    chunk("Q");
    addSegment("P", segment("me", 0, 100, "hi"));
    EXPECT_TRUE(repo->deleteMeetingPipeline("P"));
    EXPECT_EQ(count("meeting_audio_chunks"), 1);
    EXPECT_EQ(count("meeting_transcript_segments"), 0);
    EXPECT_FALSE(repo->deleteMeetingPipeline("P"));
}

TEST_F(MeetingPipelinesTest, ChunksAreRegisteredAndRead) {
    pipeline("P");
    pipeline("Q");
    const MeetingAudioChunk added = repo->addAudioChunk("P", "them", 0, 30000, "/c/1.wav", "pending", "note");
    EXPECT_EQ(added.pipelineID, "P");
    EXPECT_EQ(added.lane, "them");
    EXPECT_EQ(added.endMS, 30000);
    EXPECT_EQ(added.status, "pending");
    EXPECT_EQ(added.attemptCount, 0);
    EXPECT_EQ(added.error, "note");
    EXPECT_EQ(repo->audioChunk(added.id), added);
    const std::int64_t second = chunk("Q");

    EXPECT_EQ(idsOf(repo->audioChunksByIDs({second, 999, added.id})), (Ids{second, added.id}));
    EXPECT_TRUE(repo->audioChunksByIDs({}).empty());
    EXPECT_EQ(repo->audioChunkPaths("P"), (std::vector<std::string>{"/c/1.wav"}));
    EXPECT_EQ(repo->allAudioChunkPaths().size(), 2U);

    EXPECT_THROW(repo->addAudioChunk("P", "both", 0, 1, "/x", "pending"), DatabaseError);
    EXPECT_THROW(repo->addAudioChunk("P", "me", 0, 1, "/x", "done"), DatabaseError);
    EXPECT_THROW(repo->addAudioChunk("missing", "me", 0, 1, "/x", "pending"), DatabaseError);
    EXPECT_EQ(count("meeting_audio_chunks"), 2);

    EXPECT_TRUE(repo->deleteAudioChunk(second));
    EXPECT_FALSE(repo->deleteAudioChunk(second));
}

TEST_F(MeetingPipelinesTest, LeaseTakesTheOldestPendingChunks) {
    pipeline("P");
    pipeline("Q");
    const std::int64_t first = chunk("P", 30000);
    const std::int64_t second = chunk("P", 60000, "them");
    const std::int64_t other = chunk("Q");

    const auto leased = repo->claimAudioChunks(2);
    EXPECT_EQ(idsOf(leased), (Ids{first, second}));
    for (const auto& lease : leased) {
        EXPECT_EQ(lease.status, "transcribing");
        EXPECT_EQ(lease.claimedAt, "2024-05-06T10:00:00Z");
        EXPECT_EQ(lease.attemptCount, 1);
        EXPECT_EQ(lease.error, std::nullopt);
    }
    EXPECT_EQ(idsOf(repo->claimAudioChunks(2, std::string("Q"))), (Ids{other}));
    EXPECT_TRUE(repo->claimAudioChunks(1).empty());
    EXPECT_EQ(repo->countAudioChunks("P", std::vector<std::string>{"transcribing"}), 2);
    EXPECT_EQ(repo->countAudioChunks("P", std::vector<std::string>{"pending"}), 0);
    EXPECT_EQ(repo->countAudioChunks("P", std::vector<std::string>{}), 2);
}

TEST_F(MeetingPipelinesTest, ExpiredLeasesReturnToTheQueue) {
    pipeline("P");
    pipeline("Q");
    const std::int64_t leased = chunk("P");
    const std::int64_t unstamped = chunk("P", 60000);
    const std::int64_t elsewhere = chunk("Q");
    repo->claimAudioChunks(3);
    db->run("UPDATE meeting_audio_chunks SET claimed_at = NULL WHERE id = ?", {unstamped});
    db->run("UPDATE meeting_audio_chunks SET error = 'crashed'");

    // Cutoffs compare as text: a lease taken at 10:00:00 is not older than 09:59:59.
    EXPECT_EQ(repo->requeueStaleChunks(std::string("P"), "2024-05-06T09:59:59Z"), 1);
    EXPECT_EQ(repo->audioChunk(unstamped)->status, "pending");
    EXPECT_EQ(repo->audioChunk(leased)->status, "transcribing");

    EXPECT_EQ(repo->requeueStaleChunks(std::string("P"), "2024-05-06T10:30:01Z"), 1);
    const auto back = repo->audioChunk(leased);
    EXPECT_EQ(back->status, "pending");
    EXPECT_EQ(back->claimedAt, std::nullopt);
    EXPECT_EQ(back->error, std::nullopt);
    EXPECT_EQ(back->attemptCount, 1);
    EXPECT_EQ(repo->audioChunk(elsewhere)->status, "transcribing");
    EXPECT_EQ(repo->requeueStaleChunks(std::nullopt, "2024-05-06T10:30:01Z"), 1);
}

TEST_F(MeetingPipelinesTest, AChunkIsLeasedAtMostFiveTimes) {
    stoppedPipeline("P");
    const std::int64_t poisoned = chunk("P", 30000);
    for (int attempt = 1; attempt <= MemoryRepository::maxAudioChunkAttempts; ++attempt) {
        ASSERT_EQ(idsOf(repo->claimAudioChunks(1)), (Ids{poisoned})) << attempt;
        db->run("UPDATE meeting_audio_chunks SET error = 'decoder crashed'");
        EXPECT_EQ(repo->requeueStaleChunks(std::nullopt, "2024-05-06T11:00:00Z"), 1);
    }
    const auto exhausted = repo->audioChunk(poisoned);
    EXPECT_EQ(exhausted->attemptCount, 5);
    EXPECT_EQ(exhausted->status, "pending");
    EXPECT_EQ(exhausted->error, "decoder crashed");

    // The queue goes on without it, and the pipeline counts as drained.
    const std::int64_t next = chunk("P", 60000);
    EXPECT_FALSE(repo->isPipelineDrained("P"));
    EXPECT_EQ(idsOf(repo->claimAudioChunks(5)), (Ids{next}));
    repo->completeAudioChunk(next, "P", {segment("me", 30000, 59000, "later")});
    EXPECT_TRUE(repo->claimAudioChunks(5).empty());
    EXPECT_TRUE(repo->isPipelineDrained("P"));
    EXPECT_EQ(repo->countAudioChunks("P"), 1);
    EXPECT_EQ(repo->audioChunkPaths("P").size(), 1U);
}

TEST_F(MeetingPipelinesTest, CompletionStoresSegmentsAndRemovesTheChunkTogether) {
    pipeline("P");
    const std::int64_t id = chunk("P");
    repo->claimAudioChunks(1);
    json own = segment("them", 500, 900, "second", -22.0);
    own["model_id"] = "large";

    const auto stored = repo->completeAudioChunk(id, "P", {segment("me", 0, 400, "first"), own}, "small");
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_EQ(stored[0].text, "first");
    EXPECT_EQ(stored[0].modelID, "small");
    EXPECT_EQ(stored[0].status, "pending_summary");
    EXPECT_EQ(stored[1].modelID, "large");
    EXPECT_EQ(stored[1].energyDBFS, -22.0);
    EXPECT_EQ(repo->audioChunk(id), std::nullopt);

    const std::int64_t failing = chunk("P", 60000);
    repo->claimAudioChunks(1);
    json laneless = segment("me", 0, 1, "x");
    laneless.erase("lane");
    EXPECT_THROW(repo->completeAudioChunk(failing, "P", {segment("me", 0, 1, "ok"), laneless}),
                 DatabaseError);
    EXPECT_EQ(repo->audioChunk(failing)->status, "transcribing");
    EXPECT_EQ(count("meeting_transcript_segments"), 2);

    EXPECT_TRUE(repo->completeAudioChunk(failing, "P", {}).empty());
    EXPECT_EQ(repo->audioChunk(failing), std::nullopt);
    EXPECT_TRUE(repo->completeAudioChunk(12345, "P", {}).empty());
}

TEST_F(MeetingPipelinesTest, BodyFormsJoinTheCallersTransaction) {
    pipeline("P");
    const std::int64_t id = chunk("P");
    // The worker's unit: requeue, lease, complete; a failure after them undoes all.
    EXPECT_THROW(repo->transaction([&](MemoryRepository::Transaction& tx) {
        repo->requeueStaleChunks(tx, std::nullopt, "2024-05-06T09:30:00Z");
        EXPECT_EQ(idsOf(repo->claimAudioChunks(tx, 1)), (Ids{id}));
        EXPECT_EQ(repo->completeAudioChunk(tx, id, "P", {segment("me", 0, 10, "x")}).size(), 1U);
        throw std::runtime_error("worker stopped");
    }),
                 std::runtime_error);
    EXPECT_EQ(repo->audioChunk(id)->attemptCount, 0);
    EXPECT_EQ(count("meeting_transcript_segments"), 0);

    repo->transaction([&](MemoryRepository::Transaction& tx) {
        repo->claimAudioChunks(tx, 1, std::string("P"));
        repo->completeAudioChunk(tx, id, "P", {segment("me", 0, 10, "x")});
    });
    EXPECT_EQ(count("meeting_audio_chunks"), 0);
    EXPECT_EQ(count("meeting_transcript_segments"), 1);
}

TEST_F(MeetingPipelinesTest, ResumeOffsetCoversChunksAndTheirSegments) {
    pipeline("P");
    EXPECT_EQ(repo->maxRecordedEndMS("P"), 0);
    const std::int64_t first = chunk("P", 30000);
    EXPECT_EQ(repo->maxRecordedEndMS("P"), 30000);
    repo->completeAudioChunk(first, "P", {segment("me", 0, 29500, "x")});
    EXPECT_EQ(repo->maxRecordedEndMS("P"), 29500);
    chunk("P", 60000);
    EXPECT_EQ(repo->maxRecordedEndMS("P"), 60000);
    EXPECT_EQ(repo->maxRecordedEndMS("missing"), 0);
}

TEST_F(MeetingPipelinesTest, DrainedMeansEndedWithNothingLeftToTranscribe) {
    pipeline("R");
    EXPECT_FALSE(repo->isPipelineDrained("R"));
    stoppedPipeline("S");
    EXPECT_TRUE(repo->isPipelineDrained("S"));
    const std::int64_t id = chunk("S");
    EXPECT_FALSE(repo->isPipelineDrained("S"));
    repo->claimAudioChunks(1);
    EXPECT_FALSE(repo->isPipelineDrained("S"));
    repo->completeAudioChunk(id, "S", {});
    EXPECT_TRUE(repo->isPipelineDrained("S"));
    EXPECT_FALSE(repo->isPipelineDrained("missing"));
}

} // namespace
} // namespace kelvor::testing
