#include "SearchFixture.h"
#include "repository/ReciprocalRankFusion.h"

#include <stdexcept>
#include <thread>

namespace kelvor::testing {
namespace {

using Ids = std::vector<std::int64_t>;
using Mode = MemoryRepository::HybridSearchMode;

class HybridSearchTest : public SearchFixture {
protected:
    std::vector<RawEventSearchHit> search(const std::string& query, std::int64_t limit,
                                          Mode mode = Mode::hybrid) {
        return repository_->hybridSearchEvents(query, limit, std::nullopt, std::nullopt, std::nullopt, mode,
                                               60, 1.0, 1.0);
    }
};

TEST_F(HybridSearchTest, ScoresAndOrderFollowReciprocalRankFusion) {
    // The lexical-only event is filed before the vector-only one, so where their
    // scores tie the row order (ascending id), not the leg order, decides.
    const auto lexicalOnly = addEvent({.text = "quarterly report quarterly report"});
    const auto vectorOnly = addEvent({.text = "lunch menu", .distance = 0.1F});
    const auto both = addEvent({.text = "quarterly report draft", .distance = 0.3F});
    const auto secondVector = addEvent({.text = "budget sheet", .distance = 0.2F});

    const auto hits = search("quarterly report", 10);

    ASSERT_EQ(idsOf(hits), (Ids{both, lexicalOnly, vectorOnly, secondVector}));
    EXPECT_EQ(hits[0].score, 1.0 / 63.0 + 1.0 / 62.0);
    EXPECT_EQ(hits[0].vecRank, 3);
    EXPECT_EQ(hits[0].ftsRank, 2);
    EXPECT_EQ(hits[1].score, 1.0 / 61.0);
    EXPECT_EQ(hits[1].vecRank, std::nullopt);
    EXPECT_EQ(hits[1].ftsRank, 1);
    EXPECT_EQ(hits[2].score, 1.0 / 61.0);
    EXPECT_EQ(hits[2].vecRank, 1);
    EXPECT_EQ(hits[2].ftsRank, std::nullopt);
    EXPECT_EQ(hits[3].score, 1.0 / 62.0);
    EXPECT_EQ(hits[3].vecRank, 2);
    EXPECT_EQ(hits[3].event.appName, "Safari");
    EXPECT_EQ(hits[3].event.referenceScore, 1.0);
}

TEST_F(HybridSearchTest, RecordFoundByBothLegsAtRankOneScoresTwoOverSixtyOne) {
    const auto top = addEvent({.text = "quarterly report", .distance = 0.0F});
    addEvent({.text = "quarterly", .distance = 0.5F});
    const auto hits = search("quarterly report", 5);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].event.id, top);
    EXPECT_EQ(hits[0].score, 2.0 / 61.0);
}

TEST_F(HybridSearchTest, WeightsAndConstantAreTheCallersChoice) {
    const auto lexicalFirst = addEvent({.text = "needle needle", .distance = 0.4F});
    const auto vectorFirst = addEvent({.text = "needle and hay", .distance = 0.1F});
    const auto hits = repository_->hybridSearchEvents("needle", 5, std::nullopt, std::nullopt, std::nullopt,
                                                      Mode::hybrid, 10, 0.0, 2.0);
    ASSERT_EQ(idsOf(hits), (Ids{lexicalFirst, vectorFirst}));
    EXPECT_EQ(hits[0].score, 0.0 / 12.0 + 2.0 / 11.0);
    EXPECT_EQ(hits[1].score, 0.0 / 11.0 + 2.0 / 12.0);
}

TEST_F(HybridSearchTest, EachModeRunsOnlyItsLegs) {
    const auto lexicalOnly = addEvent({.text = "design review notes"});
    const auto vectorOnly = addEvent({.distance = 0.2F});
    const auto both = addEvent({.text = "design review", .distance = 0.1F});

    struct Case {
        Mode mode;
        Ids expected;
        std::size_t embeddings;
    };
    for (const auto& [mode, expected, embeddings] : std::vector<Case>{
             {Mode::hybrid, {both, lexicalOnly, vectorOnly}, 1},
             {Mode::vector, {both, vectorOnly}, 1},
             {Mode::lexical, {both, lexicalOnly}, 0},
         }) {
        const std::size_t before = embedCalls();
        const auto hits = search("design review", 10, mode);
        EXPECT_EQ(idsOf(hits), expected) << hybridSearchModeText(mode);
        EXPECT_EQ(embedCalls() - before, embeddings) << hybridSearchModeText(mode);
        for (const auto& hit : hits) {
            EXPECT_EQ(hit.vecRank.has_value(), runsVectorLeg(mode) && hit.event.id != lexicalOnly);
            EXPECT_EQ(hit.ftsRank.has_value(), runsLexicalLeg(mode) && hit.event.id != vectorOnly);
        }
    }
    // The query text is embedded as given, untrimmed.
    search("  design review  ", 1, Mode::vector);
    EXPECT_EQ(backend_->calls(FakeLLMCall::Kind::embed).back().text, "  design review  ");
}

TEST_F(HybridSearchTest, ShortQueriesSkipTheLexicalLeg) {
    addEvent({.text = "ab ab ab", .distance = 0.1F});
    for (const std::string query : {"ab", "  ab  ", "\nab\t", ""}) {
        EXPECT_TRUE(search(query, 5, Mode::lexical).empty()) << query;
        for (const auto& hit : search(query, 5, Mode::hybrid)) {
            EXPECT_EQ(hit.ftsRank, std::nullopt) << query;
        }
    }
    EXPECT_EQ(embedCalls(), 4u); // the hybrid searches only
}

TEST_F(HybridSearchTest, CandidatesAreFourTimesTheLimit) {
    // The target is the only full-text match and fifth in the vector leg: within
    // the candidates of a limit of 2 (8), outside those of a limit of 1 (4).
    const auto target = addEvent({.text = "needle", .distance = 0.5F});
    for (const float distance : {0.1F, 0.2F, 0.3F, 0.4F, 0.6F, 0.7F}) {
        addEvent({.distance = distance});
    }

    const auto one = search("needle", 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].event.id, target); // ties with vector rank 1, filed first
    EXPECT_EQ(one[0].vecRank, std::nullopt);
    EXPECT_EQ(one[0].ftsRank, 1);

    const auto two = search("needle", 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].event.id, target);
    EXPECT_EQ(two[0].vecRank, 5);
    EXPECT_EQ(two[0].score, 1.0 / 65.0 + 1.0 / 61.0);

    EXPECT_EQ(repository_
                  ->vectorEventCandidates(blobNear("query", 0.0F), std::nullopt, std::nullopt, std::nullopt,
                                          candidateLimit(1))
                  .size(),
              4u);
    EXPECT_TRUE(MemoryRepository::lexicalEventCandidates("x", std::nullopt, std::nullopt, std::nullopt,
                                                         candidateLimit(50))
                    .sql.ends_with(" ORDER BY rank LIMIT 200"));
}

TEST_F(HybridSearchTest, LimitOfZeroOrLessGivesNothingButStillRunsTheLegs) {
    addEvent({.text = "needle", .distance = 0.1F});
    for (const std::int64_t limit : {0, -1}) {
        EXPECT_TRUE(search("needle", limit).empty()) << limit;
    }
    EXPECT_EQ(embedCalls(), 2u);
}

TEST_F(HybridSearchTest, QuerySyntaxIsSearchedAsText) {
    struct Case {
        std::string query;
        bool found;
    };
    const std::vector<Case> cases{
        {"alpha OR beta", true},  {"NEAR(alpha beta)", true}, {"title:alpha", true}, {"alph*", true},
        {"\"alpha\" beta", true}, {"(alpha)", true},          {"alpha AND", false},  {"\"\"\"", false},
        {"NOT beta", false},      {"alpha -beta", false},     {"{a b}: c", false},   {"^alpha", false},
    };
    const auto event =
        addEvent({.text = "alpha OR beta; NEAR(alpha beta) title:alpha alph* \"alpha\" beta (alpha)"});
    for (const auto& [query, found] : cases) {
        for (const Mode mode : {Mode::lexical, Mode::hybrid}) {
            std::vector<RawEventSearchHit> hits;
            ASSERT_NO_THROW(hits = search(query, 5, mode)) << query;
            EXPECT_EQ(idsOf(hits), found ? Ids{event} : Ids{}) << query;
        }
    }
}

TEST_F(HybridSearchTest, FailingLexicalLegLeavesTheVectorLegsResults) {
    const auto vectorHit = addEvent({.text = "needle", .distance = 0.1F});
    db_->execute("DROP TABLE fts_raw_events");
    const auto hits = search("needle", 5);
    ASSERT_EQ(idsOf(hits), Ids{vectorHit});
    EXPECT_EQ(hits[0].ftsRank, std::nullopt);
    EXPECT_TRUE(search("needle", 5, Mode::lexical).empty());
}

TEST_F(HybridSearchTest, EmbeddingFailureFailsTheSearchButNotLexicalMode) {
    const auto event = addEvent({.text = "needle", .distance = 0.1F});
    backend_->failCalls(std::make_exception_ptr(std::runtime_error("model unavailable")));
    EXPECT_THROW(search("needle", 5), std::runtime_error);
    EXPECT_EQ(idsOf(search("needle", 5, Mode::lexical)), Ids{event});
}

TEST_F(HybridSearchTest, FailingVectorLegFailsTheSearch) {
    addEvent({.text = "needle", .distance = 0.1F});
    db_->execute("DROP TABLE vec_raw_events");
    EXPECT_THROW(search("needle", 5), DatabaseError);
}

TEST_F(HybridSearchTest, CandidatesWithoutRowsAreLeftOut) {
    const auto event = addEvent({.distance = 0.2F});
    addEventVector(9999, "Safari", 20240506, "browse", blobNear("query", 0.1F));
    EXPECT_EQ(idsOf(search("query", 5)), Ids{event});
}

TEST_F(HybridSearchTest, RepositoryStaysAvailableWhileTheQueryIsEmbedded) {
    const auto event = addEvent({.distance = 0.1F});
    backend_->blockCalls();
    std::vector<RawEventSearchHit> hits;
    std::jthread searcher([&] { hits = search("query", 5); });
    backend_->awaitBlockedCalls(1);
    // Another operation runs while the search waits for its embedding.
    EXPECT_EQ(repository_->recentEntities(std::nullopt, 5).size(), 0u);
    backend_->releaseCalls();
    searcher.join();
    EXPECT_EQ(idsOf(hits), Ids{event});
}

} // namespace
} // namespace kelvor::testing
