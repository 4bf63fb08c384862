#pragma once

#include "memory/SchedulerGate.h"
#include "store/RawEventRecords.h"
#include "util/Error.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kelvor {

class LLMBackend;
class MemoryRepository;

struct EventPipelineResult {
    std::optional<std::string> batchID;
    std::int64_t cohortSize = 0;
    std::int64_t eventsProcessed = 0;
    std::int64_t prepared = 0;
    std::int64_t summarized = 0;
    std::int64_t entityExtractions = 0;
    std::int64_t eventProjections = 0;
    std::int64_t entityProjections = 0;
    std::int64_t finalizedEvents = 0;
    std::int64_t finalizedEntities = 0;
    bool morePending = false;
    bool aborted = false;
    std::optional<BatchAbortSource> abortReason;

    friend bool operator==(const EventPipelineResult&, const EventPipelineResult&) = default;
};

class EventPipelineError : public Error {
public:
    enum class Case { inboxEventDisappeared, allEventsFailedPreparation };

    static EventPipelineError inboxEventDisappeared(std::string stage, std::int64_t id);
    static EventPipelineError allEventsFailedPreparation(std::string batchID, std::int64_t failures);

    [[nodiscard]] Case which() const noexcept { return case_; }

private:
    EventPipelineError(Case which, const std::string& text) : Error(text), case_(which) {}
    Case case_;
};

// Turns captured events waiting in the inbox into memory, one batch per run:
// claim or resume, prepare each event (summary stage, entity extraction with
// the heavy model, staged entity intents), project embeddings, finalise.
// Every stage commits on its own, so a stopped run leaves a batch the next run
// resumes. Between stages the run stops for cancellation, foreground work, an
// active meeting or critical memory pressure and reports it as aborted.
//
// Runs never overlap: a run while another is in progress returns at once,
// aborted as busy. A failure of the model itself (missing, failed to load)
// ends the run with that error and leaves the events pending; one event's own
// failure parks that event, and a transient database failure (busy, locked,
// I/O) parks it only at its third attempt. Thread-safe.
class EventPipeline {
public:
    // Attempts after which an event failing on a transient database error is parked.
    static constexpr std::int64_t maxTransientAttempts = 3;

    EventPipeline(std::shared_ptr<MemoryRepository> repo, std::shared_ptr<LLMBackend> backend,
                  std::shared_ptr<SchedulerGate> gate);

    EventPipelineResult run(std::int64_t batchSize, std::stop_token stop = {});

    struct Counters {
        std::int64_t prepared = 0;
        std::int64_t summarized = 0;
        std::int64_t entityExtractions = 0;
    };
    // Brings one row to 'prepared'; returns the row as last read.
    RawEventInbox prepare(const RawEventInbox& row, Counters& counters, std::stop_token stop);
    std::int64_t projectEvents(const std::optional<std::string>& batchID, std::int64_t limit,
                               std::stop_token stop);
    std::int64_t projectEntities(const std::optional<std::string>& batchID, std::int64_t limit,
                                 std::stop_token stop);

private:
    EventPipelineResult runClaimed(std::int64_t batchSize, std::stop_token stop);

    const std::shared_ptr<MemoryRepository> repo_;
    const std::shared_ptr<LLMBackend> backend_;
    const std::shared_ptr<SchedulerGate> gate_;
    std::atomic<bool> running_{false};
};

} // namespace kelvor
