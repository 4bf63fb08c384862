#include "memory/MemoryService.h"
#include "memory/MemoryServiceError.h"
#include "repository/RepositoryFixture.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using namespace std::chrono;

class MemoryServiceQueueingTest : public RepositoryFixture {
protected:
    MemoryServiceQueueingTest() {
        repository = std::shared_ptr<MemoryRepository>(repo.get(), [](MemoryRepository*) {});
        service = std::make_unique<MemoryService>(repository, backend, MemoryService::Hooks{}, clock);
    }

    static EventCreateRequest request(std::optional<EventTimestamp> timestamp = std::nullopt) {
        return EventCreateRequest{std::move(timestamp),     "Safari",
                                  "Release notes",          std::nullopt,
                                  nlohmann::json::object(), nlohmann::json::object()};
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

    std::shared_ptr<MemoryRepository> repository;
    std::unique_ptr<MemoryService> service;
};

TEST_F(MemoryServiceQueueingTest, TimestampsResolveToUtcSecondsWithZ) {
    struct Case {
        std::optional<EventTimestamp> timestamp;
        std::string stored;
    };
    const std::vector<Case> cases{
        {std::nullopt, "2024-05-06T10:00:00Z"}, // the clock's now
        {EventTimestamp::date(sys_days{year{2024} / 1 / 2} + hours{3} + milliseconds{900}),
         "2024-01-02T03:00:00Z"},
        {EventTimestamp::unixSeconds(0), "1970-01-01T00:00:00Z"},
        {EventTimestamp::unixSeconds(1.75), "1970-01-01T00:00:01Z"},
        {EventTimestamp::iso8601("2024-05-06T12:30:00+02:00"), "2024-05-06T10:30:00Z"},
        {EventTimestamp::iso8601("2024-05-06T12:30:00.123456Z"), "2024-05-06T12:30:00Z"},
        {EventTimestamp::iso8601("2024-05-06T23:30:00-01:00"), "2024-05-07T00:30:00Z"},
    };
    for (const auto& c : cases) {
        const RawEventInbox row = service->queueEventReturningRow(request(c.timestamp));
        EXPECT_EQ(row.occurredAt, c.stored);
    }
}

TEST_F(MemoryServiceQueueingTest, UnreadableTimesAreRefusedAndNothingIsStored) {
    for (const std::string text :
         {"yesterday", "2024-05-06", "2024-05-06 10:00:00", " 2024-05-06T10:00:00Z"}) {
        const auto error = errorOf([&] { service->queueEvent(request(EventTimestamp::iso8601(text))); });
        EXPECT_EQ(error, MemoryServiceError::invalidTimestamp(text));
        EXPECT_EQ(std::string(error.what()), "invalid event timestamp: " + text);
    }
    for (const double seconds : {std::nan(""), 1e300, -1e300}) {
        EXPECT_EQ(
            errorOf([&] { service->queueEvent(request(EventTimestamp::unixSeconds(seconds))); }).which(),
            MemoryServiceError::Case::invalidTimestamp);
    }
    EXPECT_EQ(count("raw_event_inbox"), 0);
}

TEST_F(MemoryServiceQueueingTest, BlankNamesAreRefusedAppFirst) {
    EventCreateRequest both = request();
    both.appName = " \n";
    both.title = "\t";
    EXPECT_EQ(errorOf([&] { service->queueEvent(both); }),
              MemoryServiceError::invalidEventPayload("app_name must not be empty"));
    EventCreateRequest title = request();
    title.title = "\u2003";
    EXPECT_EQ(errorOf([&] { service->queueEvent(title); }),
              MemoryServiceError::invalidEventPayload("title must not be empty"));
    EXPECT_EQ(count("raw_event_inbox"), 0);
}

TEST_F(MemoryServiceQueueingTest, StoresTheRequestAsGiven) {
    EventCreateRequest spaced = request();
    spaced.title = "  Notes";
    spaced.criticalData = {{"url", "https://example.com"}};
    const QueueResult result = service->queueEvent(spaced);
    EXPECT_EQ(result.status, "queued");
    EXPECT_EQ(result.appName, "Safari");

    EventCreateRequest empty = request();
    empty.category = "";
    const RawEventInbox row = service->queueEventReturningRow(empty);
    EXPECT_EQ(row.category, "");
    EXPECT_EQ(row.finalizationState, "pending");
    EXPECT_FALSE(row.doneSummary);
    EXPECT_FALSE(row.doneEntityExtraction);
    EXPECT_FALSE(row.processingBatchID.has_value());
    EXPECT_FALSE(row.lastError.has_value());

    const auto first = repo->inboxEvent(row.id - 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "  Notes");
    EXPECT_EQ(first->category, "browse");
    EXPECT_EQ(count("raw_event_inbox", "critical_data_json = '{\"url\":\"https://example.com\"}'"), 1);
    EXPECT_EQ(count("raw_event_inbox", "large_data_json = '{}'"), 2);
}

TEST_F(MemoryServiceQueueingTest, HooksAndTheirDefaults) {
    EXPECT_EQ(service->runPipelineBurst(20),
              (nlohmann::json{
                  {"events_processed", 0}, {"more_pending", false}, {"aborted", false}, {"batch_size", 20}}));
    EXPECT_EQ(errorOf([&] { service->runDailyBatch(); }),
              MemoryServiceError::notImplemented("BatchProcessor.run"));
    EXPECT_EQ(errorOf([&] { service->runWeeklyBatch(); }),
              MemoryServiceError::notImplemented("BatchProcessor.runWeekly"));
    EXPECT_EQ(std::string(MemoryServiceError::notImplemented("BatchProcessor.run").what())
                  .rfind("BatchProcessor.run ", 0),
              0U);

    MemoryService::Hooks hooks;
    hooks.runBatchHook = [] { return nlohmann::json{{"ran", "daily"}}; };
    hooks.runPipelineBurstHook = [](std::int64_t n) { return nlohmann::json{{"n", n}}; };
    MemoryService hooked(repository, nullptr, hooks, clock);
    EXPECT_EQ(hooked.runDailyBatch(), (nlohmann::json{{"ran", "daily"}}));
    EXPECT_EQ(hooked.runPipelineBurst(3), (nlohmann::json{{"n", 3}}));
    EXPECT_EQ(errorOf([&] { hooked.evictLightModel(); }),
              MemoryServiceError::backendRequired("evictLightModel"));
    EXPECT_EQ(std::string(MemoryServiceError::backendRequired("evictLightModel").what()),
              "evictLightModel requires a backend-backed MemoryService");
}

TEST_F(MemoryServiceQueueingTest, EvictLightModelReportsTheBackendsAnswer) {
    backend->setUnloadResult(FakeLLMCall::Kind::unloadLightModel, false);
    const EvictionResult result = service->evictLightModel();
    EXPECT_EQ(result.status, "evicted");
    EXPECT_FALSE(result.evicted);
}

TEST_F(MemoryServiceQueueingTest, ClosingIsFinalAndIdempotent) {
    service->start();
    service->close();
    service->close();
    EXPECT_TRUE(service->isClosed());
    const std::vector<std::function<void()>> calls{
        [&] { service->queueEvent(request()); },
        [&] { service->start(); },
        [&] { service->setOnMeetingReady({}); },
        [&] { service->runPipelineBurst(1); },
        [&] { service->searchEvents("x", 1); },
        [&] { service->dailySummaries(std::nullopt, std::nullopt, std::nullopt); },
    };
    for (const auto& call : calls) {
        const auto error = errorOf(call);
        EXPECT_EQ(error, MemoryServiceError::closed());
        EXPECT_EQ(std::string(error.what()), "MemoryService is closed");
    }
    EXPECT_EQ(count("raw_event_inbox"), 0);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::unloadIdleModels).size(), 1U);
}

} // namespace
} // namespace kelvor::testing
