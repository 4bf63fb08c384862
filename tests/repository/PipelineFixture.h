#pragma once

#include "inference/MLTasks.h"
#include "repository/RepositoryFixture.h"
#include "store/Searchable.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvor::testing {

// Drives claimed batches through the stages the event pipeline runs: summary,
// extraction (through the model task, with a scripted reply), staging,
// preparation, projection and finalisation. It can stop dead at any stage
// boundary, as a crash would, and park rows whose preparation fails.
class PipelineDriver {
public:
    struct SimulatedCrash : std::runtime_error {
        SimulatedCrash() : std::runtime_error("simulated crash") {}
    };

    PipelineDriver(MemoryRepository& repository, FakeLLMBackend& backend,
                   std::function<std::string(const RawEventInbox&)> extractionReply)
        : repository_(repository), backend_(backend), extractionReply_(std::move(extractionReply)) {}

    // Stops (throws SimulatedCrash) after this many stage boundaries; none: never.
    void crashAfter(std::optional<int> boundaries) {
        crashAfter_ = boundaries;
        passed_ = 0;
    }
    [[nodiscard]] int boundariesPassed() const { return passed_; }

    // One run: claims a batch (new or resumed) and carries it as far as it goes.
    std::optional<FinalizeResult> runOnce() {
        const auto claim = repository_.claimInboxBatch(20);
        if (!claim) {
            return std::nullopt;
        }
        for (const RawEventInbox& row : repository_.pendingInboxEventsOfBatch(claim->batchID)) {
            try {
                prepare(row);
            } catch (const SimulatedCrash&) {
                throw;
            } catch (const std::exception& error) {
                repository_.markInboxEventFailed(row.id, error.what());
            }
        }
        for (const RawEventInbox& row : repository_.inboxEventsAwaitingProjection(claim->batchID, 1000)) {
            const std::string text =
                MemoryRepository::eventEmbeddingText(row.appName, row.title, row.criticalData, row.largeData);
            repository_.projectEvent(
                row.id, MemoryRepository::embeddingBlob(repository_.embed(text)),
                eventSearchableText(row.appName, row.title, row.category, row.criticalData, row.largeData));
            boundary();
        }
        for (const EntityWriteIntent& intent :
             repository_.entityIntentsAwaitingProjection(claim->batchID, 1000)) {
            const std::string text = MemoryRepository::entityEmbeddingText(
                intent.type, intent.name, intent.description, intent.aliases);
            repository_.projectEntityIntent(intent.intentID,
                                            MemoryRepository::embeddingBlob(repository_.embed(text)),
                                            entitySearchableText(intent.type, intent.name, intent.aliases,
                                                                 intent.description, intent.metadata));
            boundary();
        }
        const auto work = repository_.batchProjectionStatus(claim->batchID, 0);
        return repository_.finalizeProjectedWork(work.inboxIDs, work.intentIDs);
    }

    // Runs until the inbox has no work left.
    void runToEnd() {
        while (runOnce()) {
        }
    }

private:
    void prepare(const RawEventInbox& row) {
        if (!row.doneSummary) {
            repository_.recordEventSummary(row.id, row.largeData);
            boundary();
        }
        if (!row.doneEntityExtraction) {
            backend_.scriptReply(extractionReply_(row));
            const EventInput event{row.appName, row.occurredAt, row.title, row.criticalData, row.largeData};
            const auto result = MLTasks::extractEntitiesFromEvent(backend_, event, repository_.userProfile());
            std::vector<nlohmann::json> entities;
            for (const ExtractedEntity& entity : result.entities) {
                entities.push_back({{"type", entity.type},
                                    {"name", entity.name},
                                    {"description", entity.description},
                                    {"aliases", entity.aliases}});
            }
            repository_.recordEntityExtractions(row.id, entities);
            boundary();
        }
        repository_.stageEntityIntents(row.id);
        boundary();
        repository_.prepareInboxEvent(row.id);
        boundary();
    }

    void boundary() {
        if (crashAfter_ && passed_ >= *crashAfter_) {
            throw SimulatedCrash();
        }
        ++passed_;
    }

    MemoryRepository& repository_;
    FakeLLMBackend& backend_;
    std::function<std::string(const RawEventInbox&)> extractionReply_;
    std::optional<int> crashAfter_;
    int passed_ = 0;
};

// A repository fixture with helpers that queue events and stage them by hand.
class PipelineFixture : public RepositoryFixture {
protected:
    // A vector chunk is 10 MB; a cache that holds it spares each write to a vector
    // table from reading and decrypting it again.
    PipelineFixture() { db->execute("PRAGMA cache_size = -65536"); }

    std::int64_t enqueue(const std::string& title = "t",
                         const std::string& occurredAt = "2024-05-06T09:00:00Z") {
        return repo
            ->enqueueInboxEvent("App", occurredAt, title, std::nullopt, nlohmann::json::object(),
                                nlohmann::json{{"text", title}})
            .id;
    }

    std::string claim() { return repo->claimInboxBatch(100).value().batchID; }

    static nlohmann::json entity(const std::string& type, const std::string& name,
                                 const std::string& description = "", std::vector<std::string> aliases = {}) {
        return {
            {"type", type}, {"name", name}, {"description", description}, {"aliases", std::move(aliases)}};
    }

    static Blob blobOf(const std::string& text) {
        return MemoryRepository::embeddingBlob(FakeLLMBackend::derivedEmbedding(text));
    }

    // Summary, extraction, staging and preparation of one claimed row.
    std::vector<EntityWriteIntent> prepare(std::int64_t id, const std::vector<nlohmann::json>& entities) {
        repo->recordEventSummary(id, nlohmann::json::object());
        repo->recordEntityExtractions(id, entities);
        auto staged = repo->stageEntityIntents(id);
        repo->prepareInboxEvent(id);
        return staged;
    }

    // Projects every prepared row and staged intent of the batch.
    void projectAll(const std::string& batchID) {
        for (const RawEventInbox& row : repo->inboxEventsAwaitingProjection(batchID, 1000)) {
            repo->projectEvent(row.id, blobOf(row.title), row.title);
        }
        for (const EntityWriteIntent& intent : repo->entityIntentsAwaitingProjection(batchID, 1000)) {
            repo->projectEntityIntent(intent.intentID, blobOf(intent.name), intent.name);
        }
    }

    FinalizeResult finalizeBatch(const std::string& batchID) {
        const auto work = repo->batchProjectionStatus(batchID, 0);
        return repo->finalizeProjectedWork(work.inboxIDs, work.intentIDs);
    }

    std::vector<EntityWriteIntent> intents() {
        std::vector<EntityWriteIntent> all;
        for (const Row& row : db->query("SELECT * FROM entity_write_intents ORDER BY created_at, name")) {
            all.push_back(EntityWriteIntent::fromRow(row));
        }
        return all;
    }

    std::string state(std::int64_t id) { return repo->inboxEvent(id).value().finalizationState; }

    std::size_t generateCalls() { return backend->calls(FakeLLMCall::Kind::generate).size(); }
};

} // namespace kelvor::testing
