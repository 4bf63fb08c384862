#include "repository/MeetingFixture.h"
#include "repository/SearchFixture.h"
#include "store/RepositoryError.h"

#include <stdexcept>
#include <thread>

namespace kelvor::testing {
namespace {

using nlohmann::json;
using Ids = std::vector<std::int64_t>;

class MeetingNotesTest : public MeetingFixture {
protected:
    // A vector chunk is 10 MB: a cache that holds it spares each nearest-neighbour
    // query from decrypting it again.
    MeetingNotesTest() { db->execute("PRAGMA cache_size = -65536"); }

    // A stopped pipeline with a title, metadata and one segment per lane.
    void recordedMeeting(const std::string& id, const std::optional<std::string>& title = std::nullopt) {
        repo->createMeetingPipeline(title, "2024-05-06T09:00:00Z", "summarizing", "Zoom", "cal-1",
                                    {{"notes_md", "typed"}, {"session_id", "S"}}, id);
    }

    // A note as finalisation leaves it, started at `startedAt`.
    void note(const std::string& id, const std::string& startedAt, const std::string& summary = "summary") {
        repo->createMeetingPipeline(std::nullopt, startedAt, "summarizing", std::nullopt, std::nullopt,
                                    nullptr, id);
        repo->finalizeMeeting(id, startedAt, "Meeting " + id, summary);
    }

    // A vector entry `distance` away from the fake's embedding of "query".
    void noteVector(const std::string& id, std::int64_t day, float distance) {
        db->run("INSERT INTO vec_meeting_notes (meeting_id, started_day, embedding) VALUES (?, ?, ?)",
                {id, day, SearchStore::blobNear("query", distance)});
    }

    static std::vector<std::string> idsOf(const std::vector<MeetingNoteSearchHit>& hits) {
        std::vector<std::string> ids;
        for (const auto& hit : hits) {
            ids.push_back(hit.note.id);
        }
        return ids;
    }
};

TEST_F(MeetingNotesTest, FinalisationWaitsForEveryChunk) {
    recordedMeeting("M");
    const std::int64_t id = chunk("M");
    try {
        repo->finalizeMeeting("M", std::nullopt, std::nullopt, "s");
        FAIL() << "finalised with audio left";
    } catch (const RepositoryError& error) {
        EXPECT_EQ(error, RepositoryError::meetingNotFinalizableWithPendingAudio());
        EXPECT_EQ(std::string(error.what()), "meeting cannot be finalized while pending audio chunks remain");
    }
    repo->claimAudioChunks(1);
    EXPECT_THROW(repo->finalizeMeeting("M", std::nullopt, std::nullopt, "s"), RepositoryError);
    EXPECT_EQ(count("meeting_notes"), 0);
    EXPECT_TRUE(repo->meetingPipeline("M"));

    repo->completeAudioChunk(id, "M", {segment("me", 0, 100, "hello")});
    EXPECT_EQ(repo->finalizeMeeting("M", std::nullopt, std::nullopt, "s").id, "M");

    try {
        repo->finalizeMeeting("missing", std::nullopt, std::nullopt, "s");
        FAIL() << "finalised an unknown pipeline";
    } catch (const RepositoryError& error) {
        EXPECT_EQ(error, RepositoryError::meetingPipelineNotFound("missing"));
    }
}

TEST_F(MeetingNotesTest, FinalisationWritesTheNoteAndItsTranscriptAndDropsThePipeline) {
    recordedMeeting("M", "Standup");
    const std::int64_t pending = addSegment("M", segment("them", 0, 400, "first", -20.0));
    json quiet = segment("me", 500, 900, "echo", -60.0);
    quiet["status"] = "suppressed";
    addSegment("M", quiet);
    const std::int64_t folded = addSegment("M", segment("me", 1000, 1400, "third"));
    repo->foldSegments({folded}, "M", "rolling");
    repo->setSegmentSpeakers({{pending, 2}});

    const json structured = {{"decisions", {"ship"}}, {"deadlines", {"friday"}}};
    const MeetingNote note = repo->finalizeMeeting("M", "2024-05-06T10:00:00Z", "Other title", "the summary",
                                                   structured, "model-x");
    EXPECT_EQ(note.id, "M");
    EXPECT_EQ(note.title, "Standup");
    EXPECT_EQ(note.startedAt, "2024-05-06T09:00:00Z");
    EXPECT_EQ(note.endedAt, "2024-05-06T10:00:00Z");
    EXPECT_EQ(note.summary, "the summary");
    EXPECT_EQ(note.structured, structured);
    EXPECT_EQ(note.modelID, "model-x");
    EXPECT_EQ(note.sourceApp, "Zoom");
    EXPECT_EQ(note.calendarEventID, "cal-1");
    EXPECT_EQ(note.metadata.value("notes_md", ""), "typed");
    EXPECT_EQ(repo->meetingNote("M"), note);

    const auto transcript = repo->meetingTranscript("M");
    ASSERT_EQ(transcript.size(), 2U);
    EXPECT_EQ(transcript[0].text, "first");
    EXPECT_EQ(transcript[0].speaker, 2);
    EXPECT_EQ(transcript[0].lane, "them");
    EXPECT_EQ(transcript[1].text, "third");
    EXPECT_EQ(transcript[1].speaker, std::nullopt);
    EXPECT_LT(transcript[0].id, transcript[1].id);

    EXPECT_EQ(repo->meetingPipeline("M"), std::nullopt);
    EXPECT_EQ(count("meeting_transcript_segments"), 0);
}

TEST_F(MeetingNotesTest, FinalisationTitleAndEndRules) {
    struct Case {
        const char* name;
        std::optional<std::string> pipelineTitle;
        std::optional<std::string> givenTitle;
        std::optional<std::string> noteTitle;
    };
    const Case cases[] = {
        {"pipeline title wins", "Standup", "Other", "Standup"},
        {"given title trimmed", std::nullopt, "  Retro \n", "Retro"},
        {"blank pipeline title gives none", "   ", "Given", std::nullopt},
        {"no title at all", std::nullopt, std::nullopt, std::nullopt},
    };
    int index = 0;
    for (const Case& test : cases) {
        const std::string id = "M" + std::to_string(index++);
        repo->createMeetingPipeline(test.pipelineTitle, "2024-05-06T09:00:00Z", "summarizing", std::nullopt,
                                    std::nullopt, nullptr, id);
        EXPECT_EQ(repo->finalizeMeeting(id, std::nullopt, test.givenTitle, "").title, test.noteTitle)
            << test.name;
    }

    // The end comes from the argument, else the pipeline, else the clock.
    clock->advance(std::chrono::minutes(90));
    pipeline("Now");
    EXPECT_EQ(repo->finalizeMeeting("Now", std::nullopt, std::nullopt, "").endedAt, "2024-05-06T11:30:00Z");
    stoppedPipeline("Ended");
    EXPECT_EQ(repo->finalizeMeeting("Ended", std::nullopt, std::nullopt, "").endedAt, "2024-05-06T11:00:00Z");
}

TEST_F(MeetingNotesTest, AFailedFinalisationLeavesThePipelineAsItWas) {
    recordedMeeting("M");
    addSegment("M", segment("me", 0, 100, "kept"));
    // A note of that id already exists.
    db->run("INSERT INTO meeting_notes (id, started_at, ended_at) VALUES ('M', 'x', 'y')");
    EXPECT_THROW(repo->finalizeMeeting("M", std::nullopt, std::nullopt, "s"), DatabaseError);
    EXPECT_TRUE(repo->meetingPipeline("M"));
    EXPECT_EQ(count("meeting_transcript_segments"), 1);
    EXPECT_EQ(count("meeting_transcript"), 0);
    db->run("DELETE FROM meeting_notes");

    EXPECT_THROW(repo->finalizeMeeting("M", std::nullopt, std::nullopt, "s", json::array()),
                 std::invalid_argument);

    // In the body form the caller's rollback undoes it all.
    EXPECT_THROW(repo->transaction([&](MemoryRepository::Transaction& tx) {
        repo->finalizeMeeting(tx, "M", std::nullopt, std::nullopt, "s");
        throw std::runtime_error("index failed");
    }),
                 std::runtime_error);
    EXPECT_TRUE(repo->meetingPipeline("M"));
    EXPECT_EQ(count("meeting_notes"), 0);
    EXPECT_EQ(count("meeting_transcript"), 0);
    EXPECT_EQ(count("meeting_transcript_segments"), 1);
}

TEST_F(MeetingNotesTest, EditsKeepWhatTheyDoNotName) {
    recordedMeeting("M");
    repo->finalizeMeeting("M", std::nullopt, std::nullopt, "s",
                          {{"decisions", {"old"}}, {"deadlines", {"friday"}}, {"title", "t"}});

    repo->setMeetingNoteTitle("M", "  Planning \t");
    EXPECT_EQ(repo->meetingNote("M")->title, "Planning");
    repo->setMeetingNoteTitle("M", " ");
    EXPECT_EQ(repo->meetingNote("M")->title, std::nullopt);

    repo->setMeetingNoteSummary("M", " new summary ");
    EXPECT_EQ(repo->meetingNote("M")->summary, " new summary ");

    repo->setMeetingNoteStructured("M", {"ship"}, {"Ana"}, {{{"task", "write"}, {"owner", "Ana"}}});
    EXPECT_EQ(repo->meetingNote("M")->structured,
              (json{{"decisions", {"ship"}},
                    {"people", {"Ana"}},
                    {"action_items", {{{"task", "write"}, {"owner", "Ana"}}}},
                    {"deadlines", {"friday"}},
                    {"title", "t"}}));

    repo->updateMeetingNoteMetadata("M", "# Notes");
    EXPECT_EQ(repo->meetingNote("M")->metadata, (json{{"notes_md", "# Notes"}, {"session_id", "S"}}));
    repo->transaction(
        [&](MemoryRepository::Transaction& tx) { repo->updateMeetingNoteMetadata(tx, "M", "# Later"); });
    EXPECT_EQ(repo->meetingNote("M")->metadata.value("notes_md", ""), "# Later");

    // Unknown notes are no error.
    repo->setMeetingNoteTitle("missing", "x");
    repo->setMeetingNoteSummary("missing", "x");
    repo->setMeetingNoteStructured("missing", {}, {}, {});
    repo->updateMeetingNoteMetadata("missing", "x");
    EXPECT_EQ(count("meeting_notes"), 1);
}

TEST_F(MeetingNotesTest, ListingAndDeletion) {
    note("A", "2024-05-01T09:00:00Z");
    note("B", "2024-05-03T09:00:00Z");
    note("C", "2024-05-02T09:00:00Z");
    std::vector<std::string> ids;
    for (const auto& listed : repo->listMeetingNotes(2)) {
        ids.push_back(listed.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "C"}));

    repo->createMeetingPipeline(std::nullopt, "2024-05-04T09:00:00Z", "summarizing", std::nullopt,
                                std::nullopt, nullptr, "D");
    addSegment("D", segment("me", 0, 1, "line"));
    repo->finalizeMeeting("D", std::nullopt, std::nullopt, "s");
    ASSERT_TRUE(repo->indexMeetingNote("D"));
    EXPECT_TRUE(repo->deleteMeetingNote("D"));
    EXPECT_EQ(count("meeting_transcript"), 0);
    EXPECT_EQ(count("vec_meeting_notes"), 0);
    EXPECT_FALSE(repo->deleteMeetingNote("D"));
    EXPECT_FALSE(repo->transaction(
        [&](MemoryRepository::Transaction& tx) { return repo->deleteMeetingNote(tx, "D"); }));
}

TEST_F(MeetingNotesTest, IndexingReplacesTheEntryWithTheNotesDay) {
    note("A", "2024-05-03T09:00:00Z", "budget review");
    EXPECT_TRUE(repo->indexMeetingNote("A"));
    EXPECT_TRUE(repo->indexMeetingNote("A"));
    EXPECT_EQ(count("vec_meeting_notes"), 1);
    EXPECT_EQ(db->scalar("SELECT started_day FROM vec_meeting_notes WHERE meeting_id = 'A'")->asInteger(),
              20240503);
    const auto calls = backend->calls(FakeLLMCall::Kind::embed);
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].text, MemoryRepository::meetingNoteEmbeddingText("budget review",
                                                                        repo->meetingNote("A")->structured));

    note("B", "someday");
    EXPECT_TRUE(repo->indexMeetingNote("B"));
    EXPECT_EQ(db->scalar("SELECT started_day FROM vec_meeting_notes WHERE meeting_id = 'B'")->asInteger(), 0);

    EXPECT_FALSE(repo->indexMeetingNote("missing"));
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::embed).size(), 3U);
}

TEST_F(MeetingNotesTest, ANoteDeletedDuringItsEmbeddingGetsNoVector) {
    note("A", "2024-05-03T09:00:00Z");
    backend->blockCalls();
    std::optional<bool> indexed;
    std::thread indexer([&] { indexed = repo->indexMeetingNote("A"); });
    backend->awaitBlockedCalls(1);
    EXPECT_TRUE(repo->deleteMeetingNote("A"));
    backend->releaseCalls();
    indexer.join();
    EXPECT_EQ(indexed, false);
    EXPECT_EQ(count("vec_meeting_notes"), 0);
}

TEST_F(MeetingNotesTest, SearchRanksByDistanceAndCuts) {
    for (const char* id : {"A", "B", "C", "D"}) {
        note(id, "2024-05-06T09:00:00Z");
    }
    noteVector("C", 20240506, 0.3F);
    noteVector("A", 20240506, 0.1F);
    noteVector("D", 20240506, 0.4F);
    noteVector("B", 20240506, 0.2F);

    const auto hits = repo->searchMeetingNotes("query", 3);
    EXPECT_EQ(idsOf(hits), (std::vector<std::string>{"A", "B", "C"}));
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].vecRank, static_cast<std::int64_t>(i) + 1);
    }
    EXPECT_NEAR(hits[0].distance, 0.1, 1e-5);
    EXPECT_TRUE(repo->searchMeetingNotes("query", 0).empty());
    EXPECT_EQ(repo->searchMeetingNotes("query", 5000).size(), 4U);

    // A vector whose note went another way keeps its rank but gives no hit.
    db->run("DELETE FROM meeting_notes WHERE id = 'A'");
    const auto after = repo->searchMeetingNotes("query", 3);
    EXPECT_EQ(idsOf(after), (std::vector<std::string>{"B", "C", "D"}));
    EXPECT_EQ(after[0].vecRank, 2);
}

TEST_F(MeetingNotesTest, SearchScopesByDate) {
    note("Jan", "2024-01-15T09:00:00Z");
    note("Mar", "2024-03-10T09:00:00Z");
    note("May", "2024-05-06T09:00:00Z");
    note("Undated", "sometime");
    noteVector("Jan", 20240115, 0.3F);
    noteVector("Mar", 20240310, 0.2F);
    noteVector("May", 20240506, 0.1F);
    noteVector("Undated", 0, 0.05F);

    using Names = std::vector<std::string>;
    const auto search = [&](std::vector<DateRangeFilter> filters) {
        return idsOf(repo->searchMeetingNotes("query", 10, filters));
    };
    EXPECT_EQ(search({{"2024-03", std::nullopt}}), (Names{"Mar"}));
    EXPECT_EQ(search({{"2024-05-31", "2024-03-01"}}), (Names{"May", "Mar"}));
    EXPECT_EQ(search({{"2024-01-15", std::nullopt}, {"2024-03-10", std::nullopt}, {"2024", std::nullopt}}),
              (Names{"May", "Mar", "Jan"}));
    EXPECT_EQ(search({{"March", std::nullopt}}), (Names{"Undated", "May", "Mar", "Jan"}));
    EXPECT_EQ(search({}), (Names{"Undated", "May", "Mar", "Jan"}));
}

} // namespace
} // namespace kelvor::testing
