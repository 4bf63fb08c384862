#include "memory/MemoryService.h"

#include "inference/LLMBackend.h"
#include "memory/MemoryServiceError.h"
#include "repository/MemoryRepository.h"

#include <utility>

namespace kelvor {

std::optional<MemoryDeletionWindow> memoryDeletionWindowFromText(std::string_view text) {
    if (text == "pastDay") {
        return MemoryDeletionWindow::pastDay;
    }
    if (text == "pastWeek") {
        return MemoryDeletionWindow::pastWeek;
    }
    return std::nullopt;
}

std::string memoryDeletionWindowText(MemoryDeletionWindow window) {
    return window == MemoryDeletionWindow::pastDay ? "pastDay" : "pastWeek";
}

std::string memoryDeletionWindowModifier(MemoryDeletionWindow window) {
    return window == MemoryDeletionWindow::pastDay ? "-1 day" : "-7 days";
}

MemoryService::MemoryService(std::shared_ptr<MemoryRepository> repository,
                             std::shared_ptr<LLMBackend> backend, Hooks hooks,
                             std::shared_ptr<const WallClock> clock,
                             std::shared_ptr<MeetingArtifacts> artifacts)
    : repository_(std::move(repository)),
      backend_(std::move(backend)),
      hooks_([&] {
          Hooks installed = std::move(hooks);
          if (!installed.runPipelineBurstHook) {
              installed.runPipelineBurstHook = &MemoryService::defaultPipelineBurst;
          }
          return installed;
      }()),
      clock_(std::move(clock)),
      artifacts_(artifacts ? std::move(artifacts)
                           : std::make_shared<MeetingArtifacts>(MeetingArtifacts::defaultLocations())) {}

MemoryService::~MemoryService() = default;

MemoryService::Dictionary MemoryService::defaultPipelineBurst(std::int64_t batchSize) {
    return Dictionary{
        {"events_processed", 0}, {"more_pending", false}, {"aborted", false}, {"batch_size", batchSize}};
}

void MemoryService::checkOpen() const {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        throw MemoryServiceError::closed();
    }
}

void MemoryService::start() {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        throw MemoryServiceError::closed();
    }
    started_ = true;
}

void MemoryService::close() {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
    }
    // Calls arriving while the models unload are still served.
    if (backend_) {
        try {
            backend_->unloadIdleModels();
        } catch (...) {
            // Closing never fails; the models stay as the backend left them.
        }
    }
    const std::lock_guard lock(mutex_);
    started_ = false;
    closed_ = true;
}

void MemoryService::setOnMeetingReady(MeetingReadyHandler handler) {
    const std::lock_guard lock(mutex_);
    if (closed_) {
        throw MemoryServiceError::closed();
    }
    onMeetingReady_ = std::move(handler);
}

bool MemoryService::isClosed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

RawEventInbox MemoryService::enqueue(const EventCreateRequest& request) {
    checkOpen();
    request.validate();
    const std::string occurredAt = resolveEventTimestamp(request.timestamp, *clock_);
    return repository_->enqueueInboxEvent(request.appName, occurredAt, request.title, request.category,
                                          request.criticalData, request.largeData);
}

QueueResult MemoryService::queueEvent(const EventCreateRequest& request) {
    enqueue(request);
    return QueueResult{"queued", request.appName};
}

RawEventInbox MemoryService::queueEventReturningRow(const EventCreateRequest& request) {
    return enqueue(request);
}

MemoryService::Dictionary MemoryService::runDailyBatch() {
    checkOpen();
    if (!hooks_.runBatchHook) {
        throw MemoryServiceError::notImplemented("BatchProcessor.run");
    }
    return hooks_.runBatchHook();
}

MemoryService::Dictionary MemoryService::runWeeklyBatch() {
    checkOpen();
    if (!hooks_.runWeeklyBatchHook) {
        throw MemoryServiceError::notImplemented("BatchProcessor.runWeekly");
    }
    return hooks_.runWeeklyBatchHook();
}

MemoryService::Dictionary MemoryService::runPipelineBurst(std::int64_t batchSize) {
    checkOpen();
    return hooks_.runPipelineBurstHook(batchSize);
}

EvictionResult MemoryService::evictLightModel() {
    checkOpen();
    if (!backend_) {
        throw MemoryServiceError::backendRequired("evictLightModel");
    }
    return EvictionResult{"evicted", backend_->unloadLightModel()};
}

CountedResult<Entity> MemoryService::recentEntities(const std::optional<std::string>& type,
                                                    std::int64_t limit) {
    checkOpen();
    auto items = repository_->recentEntities(type, limit);
    return {static_cast<std::int64_t>(items.size()), std::move(items)};
}

SearchResult<EntitySearchHit> MemoryService::searchEntities(const std::string& query, std::int64_t limit,
                                                            const std::optional<std::string>& type) {
    checkOpen();
    auto hits = repository_->hybridSearchEntities(query, limit, type);
    std::vector<std::string> ids;
    ids.reserve(hits.size());
    for (const auto& hit : hits) {
        ids.push_back(hit.entity.id);
    }
    repository_->bumpEntityReferences(ids);
    return {query, static_cast<std::int64_t>(hits.size()), std::move(hits)};
}

std::optional<Entity> MemoryService::entity(const std::string& id) {
    checkOpen();
    return repository_->entity(id);
}

SearchResult<RawEventSearchHit> MemoryService::searchEvents(const std::string& query, std::int64_t limit) {
    checkOpen();
    auto hits = repository_->hybridSearchEvents(query, limit, std::nullopt, std::nullopt, std::nullopt);
    std::vector<std::int64_t> ids;
    ids.reserve(hits.size());
    for (const auto& hit : hits) {
        ids.push_back(hit.event.id);
    }
    repository_->bumpEventReferences(ids);
    return {query, static_cast<std::int64_t>(hits.size()), std::move(hits)};
}

bool MemoryService::deleteEntity(const std::string& id) {
    checkOpen();
    return repository_->transaction(
        [&](MemoryRepository::Transaction& tx) { return repository_->deleteEntity(tx, id); });
}

bool MemoryService::deleteEvent(std::int64_t id) {
    checkOpen();
    return repository_->transaction(
        [&](MemoryRepository::Transaction& tx) { return repository_->deleteEvent(tx, id); });
}

EventsForDateResult MemoryService::eventsForDate(const std::string& date,
                                                 const std::optional<std::string>& appName) {
    checkOpen();
    auto events = appName ? repository_->eventsForAppOnDay(*appName, date) : repository_->eventsOnDay(date);
    return {date, static_cast<std::int64_t>(events.size()), std::move(events)};
}

std::map<std::string, std::int64_t> MemoryService::deleteAllMemory() {
    checkOpen();
    return repository_->wipeAllMemory();
}

MemoryRepository::RecentMemoryDeletion MemoryService::deleteMemories(MemoryDeletionWindow window) {
    checkOpen();
    return repository_->deleteMemoryCreatedSince(memoryDeletionWindowModifier(window));
}

std::optional<DailySummary> MemoryService::dailySummary(const std::string& date) {
    checkOpen();
    return repository_->dailySummary(date);
}

CountedResult<DailySummary> MemoryService::dailySummaries(std::optional<std::int64_t> dayCount,
                                                          const std::optional<std::string>& firstDate,
                                                          const std::optional<std::string>& lastDate) {
    checkOpen();
    std::vector<DailySummary> items;
    if (dayCount) {
        items = repository_->recentDailySummaries(*dayCount);
    } else if (firstDate && lastDate) {
        items = repository_->dailySummaries(*firstDate, *lastDate);
    } else {
        items = repository_->latestDailySummaries(30);
    }
    return {static_cast<std::int64_t>(items.size()), std::move(items)};
}

std::optional<WeeklySummary> MemoryService::weeklySummary(const std::string& weekStart) {
    checkOpen();
    return repository_->weeklySummary(weekStart);
}

} // namespace kelvor
