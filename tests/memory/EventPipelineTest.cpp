#include "memory/pipeline/EventPipeline.h"

#include "memory/Pressure.h"
#include "repository/RepositoryFixture.h"
#include "runtime/CancelledError.h"
#include "runtime/Task.h"

#include <gtest/gtest.h>
#include <set>

namespace kelvor::testing {
namespace {

class ModelMissing : public Error {
public:
    ModelMissing() : Error("MLXBackend: model missing") {}
};

class EventPipelineTest : public RepositoryFixture {
protected:
    EventPipelineTest() {
        LLMResponse reply;
        reply.content =
            R"({"entities": [{"type": "person", "name": "Ada Lovelace", "description": "A mathematician",
                              "aliases": ["Ada"]}]})";
        backend->setDefaultReply(reply);
        gate = std::make_shared<SchedulerGate>([this] { return meeting; }, [this] { return pressure(); });
        pipeline = std::make_unique<EventPipeline>(repository, backend, gate);
    }

    void queue(int count) {
        for (int i = 0; i < count; ++i) {
            repo->enqueueInboxEvent(
                "Safari", "2024-05-06T09:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z",
                "Notes on the analytical engine " + std::to_string(i), "read",
                {{"url", "https://example.com/" + std::to_string(i)}},
                {{"text", "Ada Lovelace wrote about the engine, part " + std::to_string(i)}});
        }
    }

    std::set<std::string> titles() {
        std::set<std::string> out;
        for (const Row& row : db->query("SELECT title FROM raw_events")) {
            out.insert(*row.string("title"));
        }
        return out;
    }

    std::int64_t pressure() {
        ++checks;
        return checks == abortAtCheck ? Pressure::critical : Pressure::normal;
    }

    std::shared_ptr<MemoryRepository> repository{repo.get(), [](MemoryRepository*) {}};
    std::shared_ptr<SchedulerGate> gate;
    std::unique_ptr<EventPipeline> pipeline;
    bool meeting = false;
    int checks = 0;
    int abortAtCheck = -1;
};

TEST_F(EventPipelineTest, AnEmptyInboxClaimsNothingAndTouchesNoModel) {
    EXPECT_EQ(pipeline->run(20), EventPipelineResult{});
    queue(1);
    repo->markInboxEventFailed(1, "parked");
    const auto result = pipeline->run(20);
    EXPECT_FALSE(result.batchID);
    EXPECT_TRUE(result.morePending);
    EXPECT_TRUE(pipeline->run(0).morePending);
    EXPECT_TRUE(backend->calls().empty());
}

TEST_F(EventPipelineTest, TwentyEventsBecomeSearchableMemory) {
    queue(20);
    const auto result = pipeline->run(20);
    EXPECT_FALSE(result.aborted);
    EXPECT_EQ(result.cohortSize, 20);
    EXPECT_EQ(result.prepared, 20);
    EXPECT_EQ(result.summarized, 20);
    EXPECT_EQ(result.entityExtractions, 20);
    EXPECT_EQ(result.eventProjections, 20);
    EXPECT_EQ(result.finalizedEvents, 20);
    EXPECT_EQ(result.eventsProcessed, 20);
    EXPECT_EQ(result.finalizedEntities, 1);
    EXPECT_FALSE(result.morePending);
    EXPECT_EQ(count("raw_events"), 20);
    EXPECT_EQ(count("raw_event_inbox"), 0);

    const auto events =
        repo->hybridSearchEvents("analytical engine 7", 3, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(events.empty());
    const auto entities = repo->hybridSearchEntities("Ada Lovelace", 3, std::nullopt);
    ASSERT_EQ(entities.size(), 1U);
    EXPECT_EQ(entities[0].entity.name, "ada lovelace");
    // The heavy model goes before projection, the embedding model at the end.
    const auto unloads = backend->calls(FakeLLMCall::Kind::unloadHeavyModel);
    EXPECT_EQ(unloads.size(), 1U);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::unloadEmbeddingModel).size(), 1U);
}

// A run stopped at any of its checks (after each of three events, before each
// projection) leaves a batch the next run resumes and finishes as one run would.
class EventPipelineResumeTest : public EventPipelineTest, public ::testing::WithParamInterface<int> {};

TEST_P(EventPipelineResumeTest, StoppedRunsResumeToTheSameMemory) {
    queue(3);
    abortAtCheck = GetParam();
    const auto first = pipeline->run(20);
    EXPECT_TRUE(first.aborted);
    EXPECT_EQ(first.abortReason, BatchAbortSource::criticalPressure);
    EXPECT_EQ(first.finalizedEvents, 0);
    abortAtCheck = -1;
    const auto second = pipeline->run(20);
    EXPECT_FALSE(second.aborted);
    EXPECT_EQ(second.batchID, first.batchID);
    EXPECT_EQ(titles(),
              (std::set<std::string>{"Notes on the analytical engine 0", "Notes on the analytical engine 1",
                                     "Notes on the analytical engine 2"}));
    EXPECT_EQ(count("entities"), 1);
    EXPECT_EQ(count("event_entities"), 3);
    EXPECT_EQ(count("entity_aliases", "alias = 'ada'") + count("entity_aliases", "alias = 'Ada'"), 1);
    EXPECT_EQ(count("raw_event_inbox"), 0);
    EXPECT_EQ(count("vec_raw_events"), 3);
}

INSTANTIATE_TEST_SUITE_P(EachCheck, EventPipelineResumeTest, ::testing::Values(1, 2, 3, 4, 5));

TEST_F(EventPipelineTest, AbortReasonsInTheGatesOrder) {
    queue(2);
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(pipeline->run(20, cancelled.get_token()).abortReason, BatchAbortSource::cancelled);
    gate->beginForegroundWork();
    meeting = true;
    EXPECT_EQ(pipeline->run(20).abortReason, BatchAbortSource::foregroundActive);
    gate->endForegroundWork();
    EXPECT_EQ(pipeline->run(20).abortReason, BatchAbortSource::meetingActive);
    meeting = false;
    const auto done = pipeline->run(20);
    EXPECT_FALSE(done.aborted);
    EXPECT_EQ(count("raw_events"), 2);
}

TEST_F(EventPipelineTest, AMissingModelEndsTheRunAndLeavesEventsPending) {
    queue(3);
    backend->failCalls(std::make_exception_ptr(ModelMissing()));
    EXPECT_THROW(pipeline->run(20), ModelMissing);
    EXPECT_EQ(count("raw_event_inbox", "finalization_state = 'pending'"), 3);
    EXPECT_EQ(count("raw_event_inbox", "finalization_state = 'failed'"), 0);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::unloadHeavyModel).size(), 1U);
    EXPECT_TRUE(backend->calls(FakeLLMCall::Kind::unloadEmbeddingModel).empty());
    backend->clearFailure();
    EXPECT_EQ(pipeline->run(20).finalizedEvents, 3);
}

TEST_F(EventPipelineTest, EveryEventFailingIsASystemicError) {
    queue(3);
    db->execute("DROP TABLE event_entity_extractions");
    try {
        pipeline->run(20);
        FAIL() << "no error";
    } catch (const EventPipelineError& error) {
        EXPECT_EQ(error.which(), EventPipelineError::Case::allEventsFailedPreparation);
        EXPECT_NE(std::string(error.what()).find("all 3 events in batch "), std::string::npos);
    }
    EXPECT_EQ(count("raw_event_inbox", "finalization_state = 'failed'"), 3);
}

TEST_F(EventPipelineTest, AParkedEventDoesNotHoldItsBatchBack) {
    queue(3);
    // Prepare everything, then park one row whose entity intents are staged.
    EventPipeline::Counters counters;
    const auto claim = repo->claimInboxBatch(20);
    ASSERT_TRUE(claim);
    for (const auto& row : repo->pendingInboxEventsOfBatch(claim->batchID)) {
        pipeline->prepare(row, counters, {});
    }
    repo->markInboxEventFailed(claim->inboxIDs.at(1), "poison");
    const auto result = pipeline->run(20);
    EXPECT_EQ(result.finalizedEvents, 2);
    EXPECT_EQ(count("raw_events"), 2);
    queue(1);
    EXPECT_EQ(pipeline->run(20).finalizedEvents, 1);
}

TEST_F(EventPipelineTest, ASecondRunWhileOneIsGoingReturnsBusy) {
    queue(1);
    backend->blockCalls();
    Task first = spawn([&](std::stop_token) { pipeline->run(20); });
    backend->awaitBlockedCalls(1);
    const auto second = pipeline->run(20);
    EXPECT_TRUE(second.aborted);
    EXPECT_EQ(second.abortReason, BatchAbortSource::busy);
    backend->releaseCalls();
    first.join();
    EXPECT_EQ(count("raw_events"), 1);
}

} // namespace
} // namespace kelvor::testing
