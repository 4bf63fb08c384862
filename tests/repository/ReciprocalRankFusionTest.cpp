#include "repository/ReciprocalRankFusion.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace kelvor {
namespace {

using Ids = std::vector<std::int64_t>;

TEST(ReciprocalRankFusionTest, ModeTextRoundTripsAndRejectsOthers) {
    for (const auto mode : {HybridSearchMode::hybrid, HybridSearchMode::vector, HybridSearchMode::lexical}) {
        EXPECT_EQ(hybridSearchModeFromText(hybridSearchModeText(mode)), mode);
    }
    for (const char* text : {"Hybrid", "semantic", "", " hybrid", "LEXICAL"}) {
        EXPECT_EQ(hybridSearchModeFromText(text), std::nullopt) << text;
    }
    EXPECT_TRUE(runsVectorLeg(HybridSearchMode::hybrid));
    EXPECT_TRUE(runsLexicalLeg(HybridSearchMode::hybrid));
    EXPECT_TRUE(runsVectorLeg(HybridSearchMode::vector));
    EXPECT_FALSE(runsLexicalLeg(HybridSearchMode::vector));
    EXPECT_FALSE(runsVectorLeg(HybridSearchMode::lexical));
    EXPECT_TRUE(runsLexicalLeg(HybridSearchMode::lexical));
}

TEST(ReciprocalRankFusionTest, CandidateLimitIsFourTimesTheLimitAtLeastFour) {
    EXPECT_EQ(candidateLimit(50), 200);
    EXPECT_EQ(candidateLimit(1), 4);
    EXPECT_EQ(candidateLimit(0), 4);
    EXPECT_EQ(candidateLimit(-3), 4);
    EXPECT_EQ(candidateLimit(std::numeric_limits<std::int64_t>::max()),
              std::numeric_limits<std::int64_t>::max());
}

TEST(ReciprocalRankFusionTest, ScoresFollowTheFormula) {
    const RankFusionParameters defaults;
    EXPECT_EQ(fuseRanks(1, 1, defaults).score, 2.0 / 61.0);
    EXPECT_EQ(fuseRanks(std::nullopt, 3, defaults).score, 1.0 / 63.0);
    EXPECT_EQ(fuseRanks(2, std::nullopt, defaults).score, 1.0 / 62.0);
    EXPECT_EQ(fuseRanks(std::nullopt, std::nullopt, defaults).score, 0.0);
    EXPECT_EQ(fuseRanks(4, 7, defaults).score, 1.0 / 64.0 + 1.0 / 67.0);

    const RankFusionParameters weighted{10, 2.0, 0.5};
    EXPECT_EQ(fuseRanks(1, 2, weighted).score, 2.0 / 11.0 + 0.5 / 12.0);
    EXPECT_EQ(fuseRanks(1, 2, weighted), (FusedRanks{2.0 / 11.0 + 0.5 / 12.0, 1, 2}));
}

TEST(ReciprocalRankFusionTest, RankMapKeepsFirstPositionAndCountsSkippedRows) {
    RankMap<std::string> map;
    map.append("a");
    map.skip();
    map.append("b");
    map.append("a");
    map.append("c");
    EXPECT_EQ(map.rank("a"), 1);
    EXPECT_EQ(map.rank("b"), 3);
    EXPECT_EQ(map.rank("c"), 5);
    EXPECT_EQ(map.rank("d"), std::nullopt);
    EXPECT_EQ(map.ids(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(map.size(), 3u);
    EXPECT_FALSE(map.empty());
    EXPECT_TRUE(RankMap<std::string>().empty());
}

TEST(ReciprocalRankFusionTest, CandidatesAreVectorOrderThenLexicalOnly) {
    const RankMap<std::int64_t> vector(Ids{5, 3, 9});
    const RankMap<std::int64_t> lexical(Ids{9, 7, 5, 1});
    EXPECT_EQ(candidateIds(vector, lexical), (Ids{5, 3, 9, 7, 1}));
    EXPECT_EQ(candidateIds(RankMap<std::int64_t>(), lexical), (Ids{9, 7, 5, 1}));
}

TEST(ReciprocalRankFusionTest, RecordFoundByBothLegsOutranksSingleLegRecords) {
    // 30 is first in each leg alone; 20 is third in both, and both terms together win.
    const RankMap<std::int64_t> vector(Ids{30, 11, 20});
    const RankMap<std::int64_t> lexical(Ids{40, 12, 20});
    const auto fused = fuseRankMaps(vector, lexical, {}, 10);
    ASSERT_EQ(fused.size(), 5u);
    EXPECT_EQ(fused[0], (FusedId<std::int64_t>{20, 2.0 / 63.0, 3, 3}));
    EXPECT_EQ(fused[1], (FusedId<std::int64_t>{30, 1.0 / 61.0, 1, std::nullopt}));
    EXPECT_EQ(fused[2], (FusedId<std::int64_t>{40, 1.0 / 61.0, std::nullopt, 1}));
    EXPECT_EQ(fused[3], (FusedId<std::int64_t>{11, 1.0 / 62.0, 2, std::nullopt}));
    EXPECT_EQ(fused[4], (FusedId<std::int64_t>{12, 1.0 / 62.0, std::nullopt, 2}));
}

TEST(ReciprocalRankFusionTest, EqualScoresKeepTheRowOrder) {
    const RankMap<std::int64_t> vector(Ids{1, 2});
    const RankMap<std::int64_t> lexical(Ids{2, 1});
    // Both score 1/61 + 1/62; the given row order decides, whichever it is.
    EXPECT_EQ(fuseRankMaps(Ids{1, 2}, vector, lexical, {}, 5)[0].id, 1);
    EXPECT_EQ(fuseRankMaps(Ids{2, 1}, vector, lexical, {}, 5)[0].id, 2);
}

TEST(ReciprocalRankFusionTest, RowsOutsideBothLegsAreDropped) {
    const RankMap<std::int64_t> vector(Ids{1});
    const RankMap<std::int64_t> lexical;
    const auto fused = fuseRankMaps(Ids{99, 1}, vector, lexical, {}, 5);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].id, 1);
}

TEST(ReciprocalRankFusionTest, CutKeepsTheFirstLimitHits) {
    const RankMap<std::int64_t> vector(Ids{1, 2, 3, 4});
    const RankMap<std::int64_t> lexical;
    struct Case {
        std::int64_t limit;
        Ids expected;
    };
    for (const auto& [limit, expected] :
         std::vector<Case>{{2, {1, 2}}, {4, {1, 2, 3, 4}}, {9, {1, 2, 3, 4}}, {0, {}}, {-1, {}}}) {
        Ids ids;
        for (const auto& hit : fuseRankMaps(vector, lexical, {}, limit)) {
            ids.push_back(hit.id);
        }
        EXPECT_EQ(ids, expected) << "limit " << limit;
    }
}

TEST(ReciprocalRankFusionTest, WeightsCanReverseTheOrder) {
    const RankMap<std::int64_t> vector(Ids{1, 2});
    const RankMap<std::int64_t> lexical(Ids{2, 1});
    const auto fused = fuseRankMaps(vector, lexical, {60, 0.0, 1.0}, 2);
    ASSERT_EQ(fused.size(), 2u);
    EXPECT_EQ(fused[0].id, 2);
    EXPECT_EQ(fused[0].score, 1.0 / 61.0);
    EXPECT_EQ(fused[1].vecRank, 1);
}

} // namespace
} // namespace kelvor
