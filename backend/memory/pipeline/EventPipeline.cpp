#include "memory/pipeline/EventPipeline.h"

#include "inference/LLMBackend.h"
#include "inference/MLTasks.h"
#include "repository/MemoryRepository.h"
#include "runtime/CancelledError.h"
#include "runtime/Log.h"
#include "runtime/TaskContext.h"
#include "store/Database.h"
#include "store/Searchable.h"

#include <sqlite3.h>

namespace kelvor {

namespace {

auto pipelineLog() {
    return Log::category("event_pipeline");
}

// A failure of the model itself: the run stops and leaves its events pending.
class ModelFailure {
public:
    explicit ModelFailure(std::exception_ptr error) : error(std::move(error)) {}
    std::exception_ptr error;
};

bool isTransient(const DatabaseError& error) {
    const int primary = error.code() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_IOERR;
}

// Runs a model step; anything it throws is the model's failure, not the event's.
template <typename F> auto modelStep(F&& step) {
    try {
        return step();
    } catch (...) {
        throw ModelFailure(std::current_exception());
    }
}

} // namespace

EventPipelineError EventPipelineError::inboxEventDisappeared(std::string stage, std::int64_t id) {
    return {Case::inboxEventDisappeared,
            "inbox event " + std::to_string(id) + " disappeared during " + stage};
}

EventPipelineError EventPipelineError::allEventsFailedPreparation(std::string batchID,
                                                                  std::int64_t failures) {
    return {Case::allEventsFailedPreparation,
            "all " + std::to_string(failures) + " events in batch " + batchID +
                " failed preparation \u2014 systemic failure, not per-event poison"};
}

EventPipeline::EventPipeline(std::shared_ptr<MemoryRepository> repo, std::shared_ptr<LLMBackend> backend,
                             std::shared_ptr<SchedulerGate> gate)
    : repo_(std::move(repo)), backend_(std::move(backend)), gate_(std::move(gate)) {}

EventPipelineResult EventPipeline::run(std::int64_t batchSize, std::stop_token stop) {
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) {
        EventPipelineResult busy;
        busy.aborted = true;
        busy.abortReason = BatchAbortSource::busy;
        busy.morePending = repo_->countInboxEvents() > 0;
        return busy;
    }
    struct Running {
        std::atomic<bool>& flag;
        ~Running() { flag = false; }
    } const running{running_};
    return runClaimed(batchSize, std::move(stop));
}

EventPipelineResult EventPipeline::runClaimed(std::int64_t batchSize, std::stop_token stop) {
    EventPipelineResult result;
    const auto claim = repo_->claimInboxBatch(batchSize);
    if (!claim) {
        result.morePending = repo_->countInboxEvents() > 0;
        return result;
    }
    result.batchID = claim->batchID;
    result.cohortSize = claim->size;

    bool heavyReleased = false;
    bool embeddingInUse = false;
    const auto releaseModels = [&] {
        if (!heavyReleased) {
            backend_->unloadHeavyModel();
        }
        if (embeddingInUse) {
            backend_->unloadEmbeddingModel();
        }
    };
    const auto finish = [&](std::optional<BatchAbortSource> abort) {
        result.eventsProcessed = result.finalizedEvents;
        result.aborted = abort.has_value();
        result.abortReason = abort;
        result.morePending = repo_->countInboxEvents() > 0;
        return result;
    };
    const auto check = [&] { return SchedulerGate::checkAbort(gate_.get(), stop); };

    try {
        EventPipelineResult done = withInferencePriority(InferencePriority::background, [&] {
            const std::vector<RawEventInbox> rows = repo_->pendingInboxEventsOfBatch(claim->batchID);
            Counters counters;
            std::int64_t failures = 0;
            for (const RawEventInbox& row : rows) {
                try {
                    prepare(row, counters, stop);
                } catch (const ModelFailure& failure) {
                    std::rethrow_exception(failure.error);
                } catch (const CancelledError&) {
                    throw;
                } catch (const DatabaseError& error) {
                    ++failures;
                    if (isTransient(error) &&
                        repo_->bumpPipelineAttempt(row.id, "process") < maxTransientAttempts) {
                        pipelineLog()->warn("inbox event {} will be retried: {}", row.id, error.what());
                    } else {
                        pipelineLog()->error("parking inbox event {}: {}", row.id, error.what());
                        repo_->markInboxEventFailed(row.id, error.what());
                    }
                } catch (const std::exception& error) {
                    ++failures;
                    pipelineLog()->error("parking inbox event {}: {}", row.id, error.what());
                    repo_->markInboxEventFailed(row.id, error.what());
                }
                result.prepared = counters.prepared;
                result.summarized = counters.summarized;
                result.entityExtractions = counters.entityExtractions;
                if (const auto abort = check()) {
                    return finish(abort);
                }
            }
            if (failures > 0 && failures == static_cast<std::int64_t>(rows.size())) {
                throw EventPipelineError::allEventsFailedPreparation(claim->batchID, failures);
            }
            if (const auto abort = check()) {
                return finish(abort);
            }
            backend_->unloadHeavyModel();
            heavyReleased = true;
            embeddingInUse = true;
            result.eventProjections = projectEvents(claim->batchID, claim->size, stop);
            if (const auto abort = check()) {
                return finish(abort);
            }
            result.entityProjections = projectEntities(claim->batchID, claim->size, stop);

            const auto ready = repo_->batchProjectionStatus(claim->batchID, claim->size);
            const FinalizeResult finalized = repo_->finalizeProjectedWork(ready.inboxIDs, ready.intentIDs);
            result.finalizedEvents = finalized.finalizedEvents;
            result.finalizedEntities = finalized.finalizedEntities;
            if (finalized.droppedStaleIntents > 0) {
                pipelineLog()->info(
                    "dropped {} stale entity intent(s) \u2014 target entities deleted after staging",
                    finalized.droppedStaleIntents);
            }
            return finish(std::nullopt);
        });
        releaseModels();
        return done;
    } catch (const CancelledError&) {
        // A generation or embedding given up on the run's stop: the batch stays as it is.
        EventPipelineResult aborted = finish(BatchAbortSource::cancelled);
        releaseModels();
        return aborted;
    } catch (...) {
        try {
            releaseModels();
        } catch (...) {
            // The run's own failure is the one to report.
        }
        throw;
    }
}

RawEventInbox EventPipeline::prepare(const RawEventInbox& row, Counters& counters, std::stop_token stop) {
    RawEventInbox current = row;
    bool summarized = false;
    bool extracted = false;
    if (!current.doneSummary) {
        repo_->recordEventSummary(current.id, current.largeData);
        auto reread = repo_->inboxEvent(current.id);
        if (!reread) {
            throw EventPipelineError::inboxEventDisappeared("large_data", current.id);
        }
        current = std::move(*reread);
        summarized = true;
    }
    if (!current.doneEntityExtraction) {
        std::string profile;
        try {
            profile = repo_->userProfile();
        } catch (const std::exception&) {
            profile.clear();
        }
        const EventInput input{current.appName, current.occurredAt, current.title, current.criticalData,
                               current.largeData};
        const EntityExtractionResult extraction =
            modelStep([&] { return MLTasks::extractEntitiesFromEvent(*backend_, input, profile, stop); });
        std::vector<nlohmann::json> entities;
        entities.reserve(extraction.entities.size());
        for (const ExtractedEntity& entity : extraction.entities) {
            entities.push_back(nlohmann::json{{"type", entity.type},
                                              {"name", entity.name},
                                              {"description", entity.description},
                                              {"aliases", entity.aliases}});
        }
        repo_->recordEntityExtractions(current.id, entities);
        auto reread = repo_->inboxEvent(current.id);
        if (!reread) {
            throw EventPipelineError::inboxEventDisappeared("extraction", current.id);
        }
        current = std::move(*reread);
        extracted = true;
    }
    repo_->stageEntityIntents(current.id, stop);
    repo_->prepareInboxEvent(current.id);
    repo_->clearPipelineAttempts(current.id, "process");
    ++counters.prepared;
    counters.summarized += summarized ? 1 : 0;
    counters.entityExtractions += extracted ? 1 : 0;
    return current;
}

std::int64_t EventPipeline::projectEvents(const std::optional<std::string>& batchID, std::int64_t limit,
                                          std::stop_token stop) {
    const std::vector<RawEventInbox> rows = repo_->inboxEventsAwaitingProjection(batchID, limit);
    for (const RawEventInbox& row : rows) {
        const std::string embeddingText =
            MemoryRepository::eventEmbeddingText(row.appName, row.title, row.criticalData, row.largeData);
        const std::string searchable =
            eventSearchableText(row.appName, row.title, row.category, row.criticalData, row.largeData);
        const std::vector<float> vector = backend_->embedDefaultPriority(embeddingText, stop);
        repo_->projectEvent(row.id, MemoryRepository::embeddingBlob(vector), searchable);
    }
    return static_cast<std::int64_t>(rows.size());
}

std::int64_t EventPipeline::projectEntities(const std::optional<std::string>& batchID, std::int64_t limit,
                                            std::stop_token stop) {
    const std::vector<EntityWriteIntent> intents = repo_->entityIntentsAwaitingProjection(batchID, limit);
    for (const EntityWriteIntent& intent : intents) {
        const std::string embeddingText = MemoryRepository::entityEmbeddingText(
            intent.type, intent.name, intent.description, intent.aliases);
        const std::string searchable = entitySearchableText(intent.type, intent.name, intent.aliases,
                                                            intent.description, intent.metadata);
        const std::vector<float> vector = backend_->embedDefaultPriority(embeddingText, stop);
        repo_->projectEntityIntent(intent.intentID, MemoryRepository::embeddingBlob(vector), searchable);
    }
    return static_cast<std::int64_t>(intents.size());
}

} // namespace kelvor
