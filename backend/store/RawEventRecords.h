#pragma once

#include "store/SQLValue.h"
#include "store/Timestamps.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// One filed screen event (a row of raw_events).
struct RawEvent {
    std::int64_t id = 0;
    std::string appName;
    std::string occurredAt;
    std::string title;
    std::string category = "browse";
    nlohmann::json criticalData = nlohmann::json::object();
    nlohmann::json largeData = nlohmann::json::object();
    double referenceScore = 0.0;

    static RawEvent fromRow(const Row& row);
    friend bool operator==(const RawEvent&, const RawEvent&) = default;
};

// One result of the event search.
struct RawEventSearchHit {
    RawEvent event;
    double score = 0.0;
    std::optional<std::int64_t> vecRank;
    std::optional<std::int64_t> ftsRank;

    friend bool operator==(const RawEventSearchHit&, const RawEventSearchHit&) = default;
};

// One row of the ingestion inbox raw_event_inbox.
struct RawEventInbox {
    std::int64_t id = 0;
    std::string appName;
    std::string occurredAt;
    std::string title;
    std::string category = "browse";
    nlohmann::json criticalData = nlohmann::json::object();
    nlohmann::json largeData = nlohmann::json::object();
    bool doneSummary = false;
    bool doneEntityExtraction = false;
    std::string finalizationState = "pending";
    std::optional<std::string> processingBatchID;
    std::optional<std::string> claimedAt;
    std::optional<std::string> lastError;
    std::string createdAt;
    std::string updatedAt;

    static RawEventInbox fromRow(const Row& row);
    friend bool operator==(const RawEventInbox&, const RawEventInbox&) = default;
};

// One entity the extraction model found in an inbox event.
struct EventEntityExtraction {
    std::int64_t inboxID = 0;
    std::int64_t ordinal = 0;
    std::string type;
    std::string name;
    std::string description;
    std::vector<std::string> aliases;
    std::string seenDate;

    static EventEntityExtraction fromRow(const Row& row);
    friend bool operator==(const EventEntityExtraction&, const EventEntityExtraction&) = default;
};

// A batch claimed from the ingestion inbox.
struct EventBatchClaim {
    std::string batchID;
    std::string claimedAt;
    std::vector<std::int64_t> inboxIDs;
    std::int64_t size = 0;
    bool resumed = false;

    friend bool operator==(const EventBatchClaim&, const EventBatchClaim&) = default;
};

// An inbox event with its staged embedding and search text (the inbox row
// joined to its event_write_intents row).
struct ProjectedEventIntent {
    std::int64_t id = 0;
    std::string appName;
    std::string occurredAt;
    std::string title;
    std::string category = "browse";
    nlohmann::json criticalData = nlohmann::json::object();
    nlohmann::json largeData = nlohmann::json::object();
    Blob embedding;
    std::string searchableText;

    static ProjectedEventIntent fromRow(const Row& row);
    friend bool operator==(const ProjectedEventIntent&, const ProjectedEventIntent&) = default;
};

// A date filter of the event and meeting-note searches: "YYYY", "YYYY-MM" or
// "YYYY-MM-DD", with an optional end of the same form.
struct DateRangeFilter {
    std::string start;
    std::optional<std::string> end;

    // The closed day-number range the filter covers, whatever the order of its
    // ends; absent when the start is unreadable (the caller drops the filter).
    [[nodiscard]] std::optional<DayRange> dayRange() const;

    friend bool operator==(const DateRangeFilter&, const DateRangeFilter&) = default;
};

} // namespace kelvor
