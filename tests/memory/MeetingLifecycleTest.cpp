#include "memory/MemoryService.h"
#include "memory/MemoryServiceError.h"
#include "repository/RepositoryFixture.h"
#include "support/TempDirectory.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

class MeetingLifecycleTest : public RepositoryFixture {
protected:
    MeetingLifecycleTest() {
        MemoryService::Hooks hooks;
        hooks.meetingTranscriptionNotifier = [this] { ++notified; };
        artifacts = std::make_shared<MeetingArtifacts>(
            MeetingArtifacts::Locations{files.path() / "capture", files.path() / "tracks"});
        service = std::make_unique<MemoryService>(repository, backend, hooks, clock, artifacts);
        service->setOnMeetingReady([this](const MeetingPipeline& pipeline) { ready.push_back(pipeline.id); });
    }

    static MemoryServiceError errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const MemoryServiceError& error) {
            return error;
        }
        ADD_FAILURE() << "no MemoryServiceError";
        return MemoryServiceError::closed();
    }

    std::string pipelineIn(const std::string& status) {
        const auto pipeline = repo->createMeetingPipeline(std::nullopt, "2024-05-06T09:00:00Z", status);
        return pipeline.id;
    }

    static void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    TempDirectory files;
    std::shared_ptr<MeetingArtifacts> artifacts;
    std::shared_ptr<MemoryRepository> repository{repo.get(), [](MemoryRepository*) {}};
    std::unique_ptr<MemoryService> service;
    int notified = 0;
    std::vector<std::string> ready;
};

TEST_F(MeetingLifecycleTest, TransitionTable) {
    const std::vector<std::string> statuses{"recording", "stopped", "transcribing", "summarizing", "failed"};
    const std::set<std::pair<std::string, std::string>> allowed{
        {"recording", "stopped"},   {"recording", "failed"},  {"stopped", "transcribing"},
        {"stopped", "summarizing"}, {"stopped", "failed"},    {"transcribing", "summarizing"},
        {"transcribing", "failed"}, {"summarizing", "failed"}};
    for (const std::string& from : statuses) {
        const std::string id = pipelineIn(from);
        for (const std::string& to : statuses) {
            if (allowed.contains({from, to})) {
                EXPECT_NO_THROW(service->validateMeetingStatusTransition(id, to)) << from << " -> " << to;
            } else {
                const auto error = errorOf([&] { service->validateMeetingStatusTransition(id, to); });
                EXPECT_EQ(error, MemoryServiceError::invalidMeetingPipelineStatusTransition(from, to));
                EXPECT_EQ(std::string(error.what()),
                          "invalid meeting pipeline status transition: " + from + " -> " + to);
            }
        }
    }
    EXPECT_EQ(errorOf([&] { service->validateMeetingStatusTransition("nope", "stopped"); }),
              MemoryServiceError::meetingPipelineNotFound("nope"));
}

TEST_F(MeetingLifecycleTest, StartingStopsWhatStillRecords) {
    const std::string a = service->startMeeting("A", std::nullopt).id;
    const std::string b = service->startMeeting(std::nullopt, nlohmann::json{{"session_id", "s1"}}).id;
    EXPECT_EQ(repo->meetingPipeline(a)->status, "stopped");
    EXPECT_TRUE(repo->meetingPipeline(a)->endedAt.has_value());
    const auto current = repo->meetingPipeline(b);
    EXPECT_EQ(current->status, "recording");
    EXPECT_FALSE(current->title.has_value());
    EXPECT_EQ(current->metadata, (nlohmann::json{{"session_id", "s1"}}));
    EXPECT_EQ(current->startedAt, "2024-05-06T10:00:00Z");
    EXPECT_EQ(notified, 0);
}

TEST_F(MeetingLifecycleTest, StoppingWithChunksWakesTranscriptionWithoutHandsToFinalisation) {
    const std::string withChunks = service->startMeeting("A", std::nullopt).id;
    service->recordMeetingChunk(withChunks, "me", 0, 30000, (files.path() / "a.wav").string());
    EXPECT_EQ(notified, 1);
    const auto stopped = service->stopMeeting(withChunks, nlohmann::json{{"notes_md", "# Notes"}});
    EXPECT_EQ(stopped.status, "stopped");
    EXPECT_EQ(stopped.metadata.at("notes_md"), "# Notes");
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(ready.empty());

    const std::string empty = service->startMeeting("B", std::nullopt).id;
    EXPECT_EQ(service->stopMeeting(empty, std::nullopt).status, "summarizing");
    EXPECT_EQ(ready, std::vector<std::string>{empty});
    EXPECT_EQ(notified, 2);

    // A second stop stores its metadata, then refuses.
    EXPECT_EQ(errorOf([&] {
                  service->stopMeeting(empty, nlohmann::json{{"late", true}});
              }),
              MemoryServiceError::invalidMeetingPipelineStatusTransition("summarizing", "stopped"));
    EXPECT_EQ(repo->meetingPipeline(empty)->metadata.at("late"), true);
    EXPECT_EQ(errorOf([&] { service->stopMeeting("missing", std::nullopt); }),
              MemoryServiceError::meetingPipelineNotFound("missing"));
}

TEST_F(MeetingLifecycleTest, ChunksAndSegmentsOnlyInTheirStatuses) {
    const std::string id = service->startMeeting("A", std::nullopt).id;
    service->stopMeeting(id, std::nullopt);
    EXPECT_EQ(errorOf([&] { service->recordMeetingChunk(id, "me", 0, 1, "/x.wav"); }),
              MemoryServiceError::invalidMeetingChunkStatus("summarizing"));

    const std::string stopped = pipelineIn("stopped");
    const auto inserted = service->markMeetingTranscribing(
        stopped, {nlohmann::json{{"lane", "them"}, {"start_ms", 0}, {"end_ms", 4000}, {"text", "hello"}}});
    EXPECT_EQ(inserted.count, 1);
    EXPECT_EQ(repo->meetingPipeline(stopped)->status, "transcribing");
    EXPECT_EQ(service->maxMeetingChunkEndMS(stopped), 4000);
    EXPECT_EQ(service->meetingTranscriptSegments(stopped).size(), 1U);
    EXPECT_EQ(errorOf([&] { service->markMeetingTranscribing(pipelineIn("recording"), {}); }),
              MemoryServiceError::invalidTranscriptStatus("recording"));
}

TEST_F(MeetingLifecycleTest, RecoveryStopsWhatWasRecording) {
    EXPECT_EQ(service->recoverInterruptedMeetings(), 0);
    EXPECT_EQ(notified, 0);
    const std::string a = pipelineIn("recording");
    const std::string b = pipelineIn("recording");
    EXPECT_EQ(service->recoverInterruptedMeetings(), 2);
    EXPECT_EQ(repo->meetingPipeline(a)->status, "stopped");
    EXPECT_EQ(repo->meetingPipeline(b)->status, "stopped");
    EXPECT_EQ(notified, 1);
    // Nothing recording, but a stopped pipeline still waits: transcription is woken.
    EXPECT_EQ(service->recoverInterruptedMeetings(), 0);
    EXPECT_EQ(notified, 2);
}

TEST_F(MeetingLifecycleTest, DeletingAMeetingRemovesItsFilesAndNothingElse) {
    const std::string id = service->startMeeting("A", std::nullopt).id;
    const fs::path first = artifacts->beginCapture();
    const fs::path second = artifacts->beginCapture();
    service->recordMeetingChunk(id, "me", 0, 1, (first / "me-0.wav").string());
    service->recordMeetingChunk(id, "them", 0, 1, (second / "them-0.wav").string());
    touch(first / "me-0.wav");
    touch(second / "them-0.wav");
    touch(second / "unregistered.wav");
    touch(files.path() / "tracks" / (id + ".f32"));
    // A path the database names outside the capture root is never touched.
    const fs::path outside = files.path() / "outside" / "keep.wav";
    touch(outside);
    repo->addAudioChunk(id, "me", 1, 2, outside.string(), "pending");

    EXPECT_TRUE(service->deleteMeetingPipeline(id));
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(fs::exists(files.path() / "tracks" / (id + ".f32")));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(service->deleteMeetingPipeline(id));
}

TEST_F(MeetingLifecycleTest, PurgeKeepsLiveAndRegisteredFoldersAndEveryPipelinesTrack) {
    const fs::path tracks = files.path() / "tracks";
    db->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                "INSERT INTO meeting_pipeline (id, started_at, status) "
                "SELECT printf('%08X-0000-4000-8000-%012X', i, i), '2024-05-06T09:00:00Z', 'failed' FROM n");
    std::set<std::string> ids;
    for (const Row& row : db->query("SELECT id FROM meeting_pipeline")) {
        ids.insert(*row.string("id"));
    }
    ASSERT_EQ(ids.size(), 1200U);
    for (const std::string& id : ids) {
        touch(tracks / (id + ".f32"));
    }
    const std::string finalised = "0F0E0D0C-0B0A-4908-8706-050403020100";
    touch(tracks / (finalised + ".f32"));

    const std::string recording = pipelineIn("recording");
    const fs::path registered = artifacts->beginCapture();
    repo->addAudioChunk(recording, "me", 0, 1, (registered / "me-0.wav").string(), "pending");
    artifacts->endCapture(registered);
    const fs::path live = artifacts->beginCapture(); // first chunk still being written
    touch(live / "me-0.wav.partial");
    const fs::path orphan = files.path() / "capture" / "kelvor-meeting-capture-ORPHAN";
    fs::create_directories(orphan);
    // A link planted in the root pointing outside: removed as a link, its target untouched.
    const fs::path target = files.path() / "precious";
    touch(target / "file.txt");
    fs::create_directory_symlink(target, files.path() / "capture" / "kelvor-meeting-capture-LINK");

    service->purgeOrphanedMeetingArtifacts();
    for (const std::string& id : ids) {
        ASSERT_TRUE(fs::exists(tracks / (id + ".f32"))) << id;
    }
    EXPECT_FALSE(fs::exists(tracks / (finalised + ".f32")));
    EXPECT_TRUE(fs::exists(registered));
    EXPECT_TRUE(fs::exists(live / "me-0.wav.partial"));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_FALSE(fs::exists(fs::symlink_status(files.path() / "capture" / "kelvor-meeting-capture-LINK")));
    EXPECT_TRUE(fs::exists(target / "file.txt"));
}

TEST_F(MeetingLifecycleTest, CaptureFoldersArePrivate) {
    const fs::path folder = artifacts->beginCapture();
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(folder.filename().string().starts_with("kelvor-meeting-capture-"));
}

TEST_F(MeetingLifecycleTest, NoteEditsAndReindexing) {
    const std::string id = pipelineIn("summarizing");
    repo->finalizeMeeting(id, "2024-05-06T10:00:00Z", "Standup", "We shipped.",
                          nlohmann::json{{"decisions", {"ship"}}, {"extra", 1}});
    service->updateMeetingNoteStructured(
        id, {"ship it"}, {"Ada"}, {nlohmann::json{{"task", "write"}, {"owner", "Ada"}, {"done", false}}});
    service->updateMeetingNoteMetadata(id, "# typed");
    service->updateMeetingNoteTitle(id, "  ");
    const auto note = service->meetingNote(id);
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->title.has_value());
    EXPECT_EQ(note->structured.at("extra"), 1);
    EXPECT_EQ(note->structured.at("people"), nlohmann::json::array({"Ada"}));
    EXPECT_EQ(note->metadata.at("notes_md"), "# typed");
    EXPECT_TRUE(service->reindexMeetingNote(id));
    EXPECT_EQ(count("vec_meeting_notes"), 1);
    EXPECT_EQ(service->searchMeetingNotes("shipped", 5, std::nullopt).count, 1);
    EXPECT_EQ(service->searchMeetingNotes("shipped", 5, "2023-01-01").count, 0);
    touch(files.path() / "tracks" / (id + ".f32"));
    EXPECT_TRUE(service->deleteMeetingNote(id));
    EXPECT_FALSE(fs::exists(files.path() / "tracks" / (id + ".f32")));
    EXPECT_EQ(count("vec_meeting_notes"), 0);
    EXPECT_FALSE(service->deleteMeetingNote(id));
    EXPECT_FALSE(service->reindexMeetingNote(id));
}

} // namespace
} // namespace kelvor::testing
