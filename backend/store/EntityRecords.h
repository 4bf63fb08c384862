#pragma once

#include "store/SQLValue.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// One row of entities.
struct Entity {
    std::string id;
    std::string type;
    std::string name;
    std::string description;
    std::vector<std::string> aliases;
    nlohmann::json metadata = nlohmann::json::object();
    std::optional<std::string> firstSeenDate;
    std::optional<std::string> lastSeenDate;
    double referenceScore = 0.0;

    static Entity fromRow(const Row& row);
    friend bool operator==(const Entity&, const Entity&) = default;
};

// One result of the entity search.
struct EntitySearchHit {
    Entity entity;
    double score = 0.0;
    std::optional<std::int64_t> vecRank;
    std::optional<std::int64_t> ftsRank;

    friend bool operator==(const EntitySearchHit&, const EntitySearchHit&) = default;
};

// One row of entity_write_intents: the entity a batch writes at finalisation.
struct EntityWriteIntent {
    std::string intentID;
    std::string entityID;
    bool isNew = false;
    std::string type;
    std::string name;
    std::string description;
    std::vector<std::string> aliases;
    nlohmann::json metadata = nlohmann::json::object();
    std::optional<std::string> firstSeenDate;
    std::optional<std::string> lastSeenDate;
    std::vector<std::int64_t> sourceInboxIDs;
    std::string processingBatchID;
    std::optional<Blob> embedding;
    std::optional<std::string> searchableText;
    bool projectionReady = false;
    std::string createdAt;
    std::string updatedAt;

    static EntityWriteIntent fromRow(const Row& row);
    friend bool operator==(const EntityWriteIntent&, const EntityWriteIntent&) = default;
};

} // namespace kelvor
