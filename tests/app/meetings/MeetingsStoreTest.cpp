#include "meetings/model/MeetingsStore.h"

#include "MeetingFakes.h"
#include "MeetingSamples.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using app::MeetingsStore;

struct StoreFixture : ::testing::Test {
    std::shared_ptr<FakeMeetingSource> source = std::make_shared<FakeMeetingSource>();
    MeetingsStore store;
    QSignalSpy groupsChanged{&store, &MeetingsStore::groupsChanged};
    QSignalSpy hasLoadedChanged{&store, &MeetingsStore::hasLoadedChanged};

    StoreFixture() { store.setCoordinator(source); }

    void reloadWith(std::vector<MeetingNote> notes, std::vector<MeetingPipeline> pipelines) {
        store.reloadMeetings();
        source->answerNotes(std::move(notes));
        source->answerPipelines(std::move(pipelines));
    }
};

const std::vector<MeetingNote> kNotes = {
    storedNote("n1", "2026-03-05T10:00:00Z", "2026-03-05T10:30:00Z", {{"session_id", "s1"}}),
    storedNote("n2", "2026-03-04T10:00:00Z", "2026-03-04T10:30:00Z"),
};

TEST_F(StoreFixture, ReloadAsksForNotesThenPipelinesAndPublishesOnce) {
    store.reloadMeetings();
    EXPECT_EQ(source->limits, (std::vector<std::int64_t>{100}));
    EXPECT_TRUE(source->pipelineReplies.empty()) << "pipelines are asked for only once the notes are in";
    source->answerNotes(kNotes);
    EXPECT_EQ(source->limits, (std::vector<std::int64_t>{100, 200}));
    EXPECT_FALSE(store.hasLoaded());
    source->answerPipelines({storedPipeline("p1", "transcribing", "2026-03-05T11:00:00Z")});

    ASSERT_EQ(store.groups().size(), 3u);
    EXPECT_EQ(store.groups()[0].id, "p1");
    EXPECT_TRUE(store.hasLoaded());
    EXPECT_EQ(groupsChanged.count(), 1);
    EXPECT_EQ(hasLoadedChanged.count(), 1);

    // The same records again: nothing changes by value, so nothing is announced.
    reloadWith(kNotes, {storedPipeline("p1", "transcribing", "2026-03-05T11:00:00Z")});
    EXPECT_EQ(groupsChanged.count(), 1);
    EXPECT_EQ(hasLoadedChanged.count(), 1);

    // An empty backend is a completed load with no groups.
    reloadWith({}, {});
    EXPECT_TRUE(store.groups().empty());
    EXPECT_EQ(groupsChanged.count(), 2);
}

TEST_F(StoreFixture, AFailingListingKeepsTheGroupsAndTheLoadState) {
    struct Case {
        const char* name;
        bool loadedBefore;
        bool notesFail;
    };
    for (const Case c :
         {Case{"notes fail, first load", false, true}, Case{"pipelines fail, first load", false, false},
          Case{"notes fail, after a load", true, true}, Case{"pipelines fail, after a load", true, false}}) {
        SCOPED_TRACE(c.name);
        auto caseSource = std::make_shared<FakeMeetingSource>();
        MeetingsStore caseStore;
        caseStore.setCoordinator(caseSource);
        if (c.loadedBefore) {
            caseStore.reloadMeetings();
            caseSource->answerNotes(kNotes);
            caseSource->answerPipelines({});
        }
        const auto before = caseStore.groups();
        QSignalSpy changed(&caseStore, &MeetingsStore::groupsChanged);
        caseStore.reloadMeetings();
        if (c.notesFail) {
            FakeMeetingSource::fail(caseSource->noteReplies);
            EXPECT_TRUE(caseSource->pipelineReplies.empty());
        } else {
            caseSource->answerNotes({});
            FakeMeetingSource::fail(caseSource->pipelineReplies);
        }
        EXPECT_EQ(caseStore.groups(), before);
        EXPECT_EQ(caseStore.hasLoaded(), c.loadedBefore);
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST_F(StoreFixture, TheLiveSnapshotIsTakenBeforeTheListings) {
    source->live->meetingSessionID = "s1";
    source->live->meetingRecording = app::MeetingRecordingState::recording;
    source->live->meetingTitle = "Board call";
    store.reloadMeetings();
    source->live = app::MeetingLiveSnapshot{}; // the meeting ends while the listings run
    source->answerNotes(kNotes);
    source->answerPipelines({});
    ASSERT_FALSE(store.groups().empty());
    EXPECT_EQ(store.groups()[0].id, "s1");
    EXPECT_EQ(store.groups()[0].phase, app::MeetingListPhase::live(app::MeetingRecordingState::recording));
    EXPECT_EQ(store.groups()[0].title(), "Board call");
}

TEST_F(StoreFixture, OverlappingReloadsTheLastAnsweredWins) {
    store.reloadMeetings();
    store.reloadMeetings();
    source->answerNotes({kNotes[0]});
    source->answerNotes({kNotes[1]});
    source->answerPipelines({}); // the first reload finishes first
    source->answerPipelines({});
    ASSERT_EQ(store.groups().size(), 1u);
    EXPECT_EQ(store.groups()[0].id, "n2");
}

TEST(MeetingsStore, WithoutACoordinatorOrAfterItIsGoneNothingHappens) {
    MeetingsStore store;
    store.reloadMeetings();
    EXPECT_FALSE(store.hasLoaded());

    auto source = std::make_shared<FakeMeetingSource>();
    store.setCoordinator(source);
    source->live.reset(); // the coordinator behind the source is gone
    store.reloadMeetings();
    EXPECT_TRUE(source->noteReplies.empty());

    source->live = app::MeetingLiveSnapshot{};
    store.reloadMeetings();
    source.reset(); // the store holds its coordinator weakly
    EXPECT_FALSE(store.hasLoaded());
}

TEST(MeetingsStore, RepliesAfterTheStoreIsGoneAreDropped) {
    auto source = std::make_shared<FakeMeetingSource>();
    {
        MeetingsStore store;
        store.setCoordinator(source);
        store.reloadMeetings();
    }
    source->answerNotes(kNotes);
    EXPECT_TRUE(source->pipelineReplies.empty());
}

} // namespace
} // namespace kelvor::testing
