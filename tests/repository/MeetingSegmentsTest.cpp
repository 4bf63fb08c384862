#include "repository/MeetingFixture.h"

#include <limits>

namespace kelvor::testing {
namespace {

using nlohmann::json;
using Ids = std::vector<std::int64_t>;

class MeetingSegmentsTest : public MeetingFixture {
protected:
    MeetingSegmentsTest() { pipeline("P"); }
};

TEST_F(MeetingSegmentsTest, DictionaryValuesFollowTheIntegerAndRealRules) {
    struct Case {
        const char* name;
        json value;
        std::int64_t startMS;
    };
    const Case integers[] = {
        {"integer", 1500, 1500},
        {"digits", "1500", 1500},
        {"signed digits", "+1500", 1500},
        {"negative digits", "-20", -20},
        {"leading space", " 1500", 0},
        {"trailing letter", "12a", 0},
        {"empty text", "", 0},
        {"double sign", "+-5", 0},
        {"overflowing digits", "99999999999999999999", 0},
        {"fraction truncated", 1500.9, 1500},
        {"negative fraction truncated", -1500.9, -1500},
        {"out of range", 1e30, 0},
        {"unsigned beyond int64", std::numeric_limits<std::uint64_t>::max(), 0},
        {"boolean", true, 0},
        {"missing", nullptr, 0},
    };
    for (const Case& test : integers) {
        json dictionary = segment("me", 0, 0, "x");
        if (test.value.is_null()) {
            dictionary.erase("start_ms");
        } else {
            dictionary["start_ms"] = test.value;
        }
        EXPECT_EQ(repo->insertTranscriptSegments("P", {dictionary}).at(0).startMS, test.startMS) << test.name;
    }

    struct RealCase {
        const char* name;
        json value;
        std::optional<double> energy;
    };
    const RealCase reals[] = {
        {"double", -30.5, -30.5},
        {"integer", -30, -30.0},
        {"text", "-30.25", -30.25},
        {"exponent text", "-3e1", -30.0},
        {"leading space", " -30", std::nullopt},
        {"trailing space", "-30 ", std::nullopt},
        {"words", "loud", std::nullopt},
        {"missing", nullptr, std::nullopt},
    };
    for (const RealCase& test : reals) {
        json dictionary = segment("me", 0, 0, "x");
        if (!test.value.is_null()) {
            dictionary["energy_dbfs"] = test.value;
        }
        EXPECT_EQ(repo->insertTranscriptSegments("P", {dictionary}).at(0).energyDBFS, test.energy)
            << test.name;
    }

    json minimal = {{"lane", "them"}};
    const auto stored = repo->insertTranscriptSegments("P", {minimal}).at(0);
    EXPECT_EQ(stored.text, "");
    EXPECT_EQ(stored.status, "pending_summary");
    EXPECT_EQ(stored.modelID, std::nullopt);
    EXPECT_EQ(stored.endMS, 0);
}

TEST_F(MeetingSegmentsTest, AFailingInsertLeavesNoSegmentOfTheList) {
    json badStatus = segment("me", 0, 1, "x");
    badStatus["status"] = "done";
    EXPECT_THROW(repo->insertTranscriptSegments("P", {segment("me", 0, 1, "ok"), badStatus}), DatabaseError);
    EXPECT_THROW(repo->insertTranscriptSegments("P", {json::array()}), DatabaseError);
    EXPECT_EQ(count("meeting_transcript_segments"), 0);
    EXPECT_TRUE(repo->insertTranscriptSegments("P", {}).empty());
}

TEST_F(MeetingSegmentsTest, ReadsOrderByTimeAndFilterByStatus) {
    const std::int64_t late = addSegment("P", segment("me", 2000, 2500, "late"));
    const std::int64_t early = addSegment("P", segment("them", 0, 500, "early"));
    json quiet = segment("me", 1000, 1500, "quiet");
    quiet["status"] = "suppressed";
    const std::int64_t suppressed = addSegment("P", quiet);

    EXPECT_EQ(idsOf(repo->transcriptSegments("P")), (Ids{early, suppressed, late}));
    EXPECT_EQ(idsOf(repo->transcriptSegments("P", std::vector<std::string>{})),
              (Ids{early, suppressed, late}));
    EXPECT_EQ(idsOf(repo->transcriptSegments("P", std::vector<std::string>{"pending_summary", "folded"})),
              (Ids{early, late}));
    EXPECT_EQ(idsOf(repo->transcriptSegmentsByIDs({late, 999, early})), (Ids{late, early}));
    EXPECT_EQ(repo->countTranscriptSegments("P"), 3);
    EXPECT_EQ(repo->countTranscriptSegments("P", std::vector<std::string>{"suppressed"}), 1);
}

TEST_F(MeetingSegmentsTest, FoldFlipsOnlyPendingSegmentsWithTheSummary) {
    json named = segment("me", 0, 1, "a");
    named["model_id"] = "small";
    const std::int64_t first = addSegment("P", named);
    const std::int64_t second = addSegment("P", segment("me", 1, 2, "b"));
    json quiet = segment("me", 2, 3, "c");
    quiet["status"] = "suppressed";
    const std::int64_t suppressed = addSegment("P", quiet);

    repo->foldSegments({first, suppressed}, "P", "summary one");
    EXPECT_EQ(repo->meetingPipeline("P")->rollingSummary, "summary one");
    const auto afterFirst = repo->transcriptSegmentsByIDs({first, second, suppressed});
    EXPECT_EQ(afterFirst[0].status, "folded");
    EXPECT_EQ(afterFirst[0].modelID, "small");
    EXPECT_EQ(afterFirst[1].status, "pending_summary");
    EXPECT_EQ(afterFirst[2].status, "suppressed");

    repo->foldSegments({second}, "P", "summary two", "large");
    EXPECT_EQ(repo->transcriptSegmentsByIDs({second}).at(0).modelID, "large");
    repo->foldSegments({}, "P", "summary three");
    EXPECT_EQ(repo->meetingPipeline("P")->rollingSummary, "summary three");
}

TEST_F(MeetingSegmentsTest, SpeakersAndDeletion) {
    const std::int64_t first = addSegment("P", segment("them", 0, 1, "a"));
    const std::int64_t second = addSegment("P", segment("them", 1, 2, "b"));
    repo->setSegmentSpeakers({{first, 1}, {second, 0}, {999, 3}});
    repo->setSegmentSpeakers({});
    EXPECT_EQ(
        db->scalar("SELECT speaker FROM meeting_transcript_segments WHERE id = ?", {first})->asInteger(), 1);
    EXPECT_EQ(
        db->scalar("SELECT speaker FROM meeting_transcript_segments WHERE id = ?", {second})->asInteger(), 0);

    EXPECT_EQ(repo->deleteTranscriptSegments({}), 0);
    EXPECT_EQ(repo->deleteTranscriptSegments({first, 999}), 1);
    EXPECT_EQ(idsOf(repo->transcriptSegments("P")), (Ids{second}));
}

MeetingTranscriptSegment filterSegment(std::int64_t id, const std::string& lane, std::int64_t startMS,
                                       std::int64_t endMS, std::optional<double> energy) {
    MeetingTranscriptSegment segment;
    segment.id = id;
    segment.lane = lane;
    segment.startMS = startMS;
    segment.endMS = endMS;
    segment.energyDBFS = energy;
    return segment;
}

TEST(CrossLaneOverlapFilterTest, PicksQuietSegmentsUnderAClearlyLouderOtherLane) {
    struct Case {
        const char* name;
        MeetingTranscriptSegment quiet;
        MeetingTranscriptSegment other;
        Ids picked;
    };
    const Case cases[] = {
        {"quiet me under loud them",
         filterSegment(1, "me", 0, 1000, -45.0),
         filterSegment(2, "them", 0, 1000, -20.0),
         {1}},
        {"gap of 14 dB only",
         filterSegment(1, "me", 0, 1000, -45.0),
         filterSegment(2, "them", 0, 1000, -31.0),
         {}},
        {"both loud", filterSegment(1, "me", 0, 1000, -10.0), filterSegment(2, "them", 0, 1000, -12.0), {}},
        {"both quiet", filterSegment(1, "me", 0, 1000, -60.0), filterSegment(2, "them", 0, 1000, -62.0), {}},
        {"witness below the floor",
         filterSegment(1, "them", 0, 1000, -70.0),
         filterSegment(2, "me", 0, 1000, -50.0),
         {1}},
        {"exactly at the floor",
         filterSegment(1, "me", 0, 1000, -40.0),
         filterSegment(2, "them", 0, 1000, -10.0),
         {}},
        {"just under the floor",
         filterSegment(1, "me", 0, 1000, -40.1),
         filterSegment(2, "them", 0, 1000, -10.0),
         {1}},
        {"witness touching only",
         filterSegment(1, "me", 1000, 2000, -60.0),
         filterSegment(2, "them", 0, 1000, -10.0),
         {}},
        {"partial overlap",
         filterSegment(1, "me", 900, 2000, -60.0),
         filterSegment(2, "them", 0, 1000, -10.0),
         {1}},
        {"same lane", filterSegment(1, "me", 0, 1000, -60.0), filterSegment(2, "me", 0, 1000, -10.0), {}},
        {"no energy",
         filterSegment(1, "me", 0, 1000, std::nullopt),
         filterSegment(2, "them", 0, 1000, -10.0),
         {}},
        {"witness without energy",
         filterSegment(1, "me", 0, 1000, -60.0),
         filterSegment(2, "them", 0, 1000, std::nullopt),
         {}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(crossLaneOverlapFilter({test.quiet, test.other}, MemoryRepository::crossLaneGapDB,
                                         MemoryRepository::crossLaneFloorDBFS),
                  test.picked)
            << test.name;
    }
    // The loudest witness decides, and picks come in list order.
    EXPECT_EQ(crossLaneOverlapFilter({filterSegment(3, "them", 0, 500, -80.0),
                                      filterSegment(1, "me", 0, 1000, -60.0),
                                      filterSegment(2, "them", 500, 1000, -30.0)},
                                     15.0, -40.0),
              (Ids{3, 1}));
}

TEST_F(MeetingSegmentsTest, SuppressionLooksAtPendingSegmentsOfTheWindow) {
    const std::int64_t leak = addSegment("P", segment("me", 0, 1000, "echo", -50.0));
    addSegment("P", segment("them", 0, 1000, "speech", -20.0));
    // Outside the window, though quiet under a loud overlap.
    const std::int64_t outside = addSegment("P", segment("me", 5000, 6000, "later", -50.0));
    addSegment("P", segment("them", 5000, 6000, "later speech", -20.0));
    // A folded witness lies outside the selection.
    const std::int64_t lone = addSegment("P", segment("me", 2000, 3000, "alone", -50.0));
    const std::int64_t foldedWitness = addSegment("P", segment("them", 2000, 3000, "folded", -20.0));
    repo->foldSegments({foldedWitness}, "P", "s");

    EXPECT_EQ(repo->suppressCrossLaneSegments("P", 0, 3000, MemoryRepository::crossLaneGapDB,
                                              MemoryRepository::crossLaneFloorDBFS),
              1);
    EXPECT_EQ(repo->transcriptSegmentsByIDs({leak}).at(0).status, "suppressed");
    EXPECT_EQ(repo->transcriptSegmentsByIDs({outside}).at(0).status, "pending_summary");
    EXPECT_EQ(repo->transcriptSegmentsByIDs({lone}).at(0).status, "pending_summary");
    EXPECT_EQ(repo->suppressCrossLaneSegments("P", 0, 3000, 15.0, -40.0), 0);

    // Folding a suppressed segment leaves it suppressed.
    repo->foldSegments({leak}, "P", "s2");
    EXPECT_EQ(repo->transcriptSegmentsByIDs({leak}).at(0).status, "suppressed");
}

} // namespace
} // namespace kelvor::testing
