#pragma once

#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "store/Timestamps.h"
#include "support/FakeLLMBackend.h"
#include "support/TestStore.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::testing {

// A migrated temporary store with a repository over the scripted fake backend,
// and helpers that file rows straight into the tables the searches read.
class SearchStore {
public:
    SearchStore() : db_(store_.open()), backend_(std::make_shared<FakeLLMBackend>()) {
        Connection::migrate(*db_);
        repository_ = std::make_unique<MemoryRepository>(db_, backend_);
    }

    // A vector exactly `distance` away from the fake's embedding of `text`.
    static Blob blobNear(const std::string& text, float distance) {
        std::vector<float> vector = FakeLLMBackend::derivedEmbedding(text);
        vector.at(0) += distance;
        return MemoryRepository::embeddingBlob(vector);
    }

    struct EventRow {
        std::string appName = "Safari";
        std::string occurredAt = "2024-05-06T10:00:00Z";
        std::string category = "browse";
        // Full-text content; empty: no full-text row.
        std::string text{};
        // Distance of its vector from the embedding of `near`; none: no vector row.
        std::optional<float> distance{};
        std::string near = "query";
    };

    std::int64_t addEvent(const EventRow& row) {
        db_->run("INSERT INTO raw_events (app_name, occurred_at, title, category) VALUES (?, ?, ?, ?)",
                 {row.appName, row.occurredAt, "title", row.category});
        const std::int64_t id = db_->lastInsertRowID();
        if (!row.text.empty()) {
            db_->run("INSERT INTO fts_raw_events(rowid, searchable_text) VALUES (?, ?)", {id, row.text});
        }
        if (row.distance) {
            addEventVector(id, row.appName, dayNumberFromTimestamp(row.occurredAt).value_or(0), row.category,
                           blobNear(row.near, *row.distance));
        }
        return id;
    }

    void addEventVector(std::int64_t id, const std::string& appName, std::int64_t day,
                        const std::string& category, const Blob& embedding) {
        db_->run("INSERT INTO vec_raw_events (event_id, app_name, occurred_day, category, embedding) "
                 "VALUES (?, ?, ?, ?, ?)",
                 {id, appName, day, category, embedding});
    }

    struct EntityRow {
        std::string id{};
        std::string type = "person";
        std::string name{};
        std::vector<std::string> aliases{};
        std::optional<std::string> lastSeenDate{};
        bool promoted = true;
        std::string text{};
        std::optional<float> distance{};
        std::string near = "query";
    };

    void addEntity(const EntityRow& row) {
        db_->run("INSERT INTO entities (id, type, name, aliases_json, last_seen_date, reference_score, "
                 "promoted_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?)",
                 {row.id, row.type, row.name, nlohmann::json(row.aliases).dump(),
                  row.lastSeenDate ? SQLValue::text(*row.lastSeenDate) : SQLValue::null(),
                  row.promoted ? 1.0 : 0.0,
                  row.promoted ? SQLValue::text("2024-05-06 10:00:00") : SQLValue::null()});
        for (const std::string& alias : row.aliases) {
            db_->run("INSERT INTO entity_aliases (alias, type, entity_id) VALUES (?, ?, ?)",
                     {alias, row.type, row.id});
        }
        if (!row.text.empty()) {
            db_->run("INSERT INTO fts_entities (entity_id, searchable_text) VALUES (?, ?)",
                     {row.id, row.text});
        }
        if (row.distance) {
            db_->run("INSERT INTO vec_entities (entity_id, embedding) VALUES (?, ?)",
                     {row.id, blobNear(row.near, *row.distance)});
        }
    }

    [[nodiscard]] std::size_t embedCalls() const { return backend_->calls(FakeLLMCall::Kind::embed).size(); }

    [[nodiscard]] std::optional<std::int64_t> counter(const std::string& key) const {
        const auto value = db_->scalar("SELECT value FROM memory_counters WHERE key = ?", {key});
        return value ? value->asInteger() : std::nullopt;
    }

    static std::vector<std::int64_t> idsOf(const std::vector<RawEventSearchHit>& hits) {
        std::vector<std::int64_t> ids;
        for (const auto& hit : hits) {
            ids.push_back(hit.event.id);
        }
        return ids;
    }

    static std::vector<std::string> idsOf(const std::vector<EntitySearchHit>& hits) {
        std::vector<std::string> ids;
        for (const auto& hit : hits) {
            ids.push_back(hit.entity.id);
        }
        return ids;
    }

    TestStore store_;
    std::shared_ptr<Database> db_;
    std::shared_ptr<FakeLLMBackend> backend_;
    std::unique_ptr<MemoryRepository> repository_;
};

// A fresh store for each test.
class SearchFixture : public ::testing::Test, protected SearchStore {};

} // namespace kelvor::testing
