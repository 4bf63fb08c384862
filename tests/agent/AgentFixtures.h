#pragma once

#include "agent/AgentRunner.h"
#include "agent/ChatService.h"
#include "agent/ChatTurnGate.h"
#include "agent/web/WebClient.h"
#include "memory/MemoryService.h"
#include "memory/SchedulerGate.h"
#include "repository/MemoryRepository.h"
#include "runtime/Clock.h"
#include "runtime/TimerQueue.h"
#include "store/Connection.h"
#include "support/FakeLLMBackend.h"
#include "support/TestStore.h"

#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvor::testing {

// A web client that answers from a script and records what it was asked.
class FakeWebClient final : public WebClient {
public:
    struct Call {
        std::string kind; // "search" or "fetch"
        std::string text; // the query or the URL
        std::int64_t limit = 0;
    };
    using Answer = std::variant<std::vector<WebResult>, std::string, WebError>;

    void answer(Answer next) {
        const std::lock_guard lock(mutex_);
        answers_.push_back(std::move(next));
    }

    std::vector<WebResult> search(const std::string& query, std::int64_t limit, std::stop_token) override {
        const Answer next = take({"search", query, limit});
        if (const auto* error = std::get_if<WebError>(&next)) {
            throw *error;
        }
        const auto* results = std::get_if<std::vector<WebResult>>(&next);
        return results != nullptr ? *results : std::vector<WebResult>{};
    }

    std::string fetch(const std::string& url, std::stop_token) override {
        const Answer next = take({"fetch", url, 0});
        if (const auto* error = std::get_if<WebError>(&next)) {
            throw *error;
        }
        const auto* text = std::get_if<std::string>(&next);
        return text != nullptr ? *text : std::string();
    }

    [[nodiscard]] std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    Answer take(Call call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (answers_.empty()) {
            return std::vector<WebResult>{};
        }
        Answer next = answers_.front();
        answers_.pop_front();
        return next;
    }

    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<Call> calls_;
};

inline void scriptTurn(FakeLLMBackend& backend, std::vector<AgentTurnChunk> chunks,
                       std::exception_ptr error = nullptr) {
    backend.scriptAgentTurn(FakeAgentTurnScript{std::move(chunks), std::move(error)});
}

// A migrated temporary store with a repository over the fake backend, and
// helpers that file rows straight into the tables the tools read.
class AgentStore {
public:
    AgentStore() : db(store.open()) {
        Connection::migrate(*db);
        repository = std::make_shared<MemoryRepository>(db, backend);
    }

    struct EventRow {
        std::string appName = "Safari";
        std::string occurredAt = "2024-04-01T10:22:33Z";
        std::string title = "Docs";
        std::string category = "read";
        nlohmann::json criticalData = nlohmann::json::object();
        nlohmann::json largeData = nlohmann::json::object();
        std::string text = "budget review";
    };

    std::int64_t addEvent(const EventRow& row) {
        db->run("INSERT INTO raw_events (app_name, occurred_at, title, category, critical_data_json, "
                "large_data_json) VALUES (?, ?, ?, ?, ?, ?)",
                {row.appName, row.occurredAt, row.title, row.category, row.criticalData.dump(),
                 row.largeData.dump()});
        const std::int64_t id = db->lastInsertRowID();
        db->run("INSERT INTO fts_raw_events(rowid, searchable_text) VALUES (?, ?)", {id, row.text});
        return id;
    }

    struct EntityRow {
        std::string id{};
        std::string type = "person";
        std::string name{};
        std::string description{};
        std::vector<std::string> aliases{};
        std::string text = "budget review";
    };

    void addEntity(const EntityRow& row) {
        db->run("INSERT INTO entities (id, type, name, description, aliases_json, reference_score, "
                "promoted_at) VALUES (?, ?, ?, ?, ?, 1.0, '2024-05-06 10:00:00')",
                {row.id, row.type, row.name, row.description, nlohmann::json(row.aliases).dump()});
        db->run("INSERT INTO fts_entities (entity_id, searchable_text) VALUES (?, ?)", {row.id, row.text});
    }

    void addNote(const std::string& id, const std::optional<std::string>& title, const std::string& summary,
                 const nlohmann::json& structured, float distance = 0.1F) {
        db->run("INSERT INTO meeting_notes (id, title, started_at, ended_at, summary, structured_json) "
                "VALUES (?, ?, '2024-05-06T09:00:00Z', '2024-05-06T10:00:00Z', ?, ?)",
                {id, title ? SQLValue::text(*title) : SQLValue::null(), summary, structured.dump()});
        std::vector<float> vector = FakeLLMBackend::derivedEmbedding("query");
        vector.at(0) += distance;
        db->run("INSERT INTO vec_meeting_notes (meeting_id, started_day, embedding) VALUES (?, 20240506, ?)",
                {id, MemoryRepository::embeddingBlob(vector)});
    }

    ChatAttachment addAttachment(const std::string& sessionID, const std::string& fileName,
                                 const std::optional<std::string>& text, std::int64_t charCount,
                                 const std::string& status = "ready",
                                 const std::optional<std::string>& id = std::nullopt) {
        // Rows made in the same second list by id.
        return repository->insertChatAttachment(id, sessionID, fileName, std::nullopt, "/tmp/" + fileName, 10,
                                                charCount, text, 0.0, status);
    }

    [[nodiscard]] double referenceScore(std::int64_t eventID) const {
        return db->scalar("SELECT reference_score FROM raw_events WHERE id = ?", {eventID})
            ->asReal()
            .value_or(-1);
    }

    TestStore store;
    std::shared_ptr<Database> db;
    std::shared_ptr<FakeLLMBackend> backend = std::make_shared<FakeLLMBackend>();
    std::shared_ptr<MemoryRepository> repository;
};

// Everything a chat service works with, over a real store, the scripted fake
// backend and a manual clock for the idle timers.
class ChatStore : public AgentStore {
public:
    ChatStore() {
        memory = std::make_shared<MemoryService>(repository, backend);
        repository->createChatSession(sessionID);
    }

    ChatServiceParts parts() {
        ChatServiceParts p;
        p.memory = memory;
        p.repository = repository;
        p.backend = backend;
        p.gate = gate;
        p.turnGate = turnGate;
        p.agent = agent;
        p.dateProvider = wallClock;
        p.calendar = [](WallClock::TimePoint) {
            return std::chrono::year_month_day{std::chrono::year{2027}, std::chrono::month{1},
                                               std::chrono::day{5}};
        };
        p.timers = timers;
        return p;
    }

    std::shared_ptr<ChatService> makeService() {
        return ChatService::make(sessionID, parts(), {}, std::nullopt);
    }

    struct Outcome {
        std::vector<ChatEvent> events;
        std::exception_ptr error;
    };

    // Reads the stream to its end.
    static Outcome collect(Stream<ChatEvent> stream) {
        Outcome outcome;
        try {
            while (auto event = stream.next()) {
                outcome.events.push_back(std::move(*event));
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    std::vector<std::string> storedRoles() const {
        std::vector<std::string> roles;
        for (const ChatMessageRow& row : repository->chatMessages(sessionID)) {
            roles.push_back(row.role);
        }
        return roles;
    }

    const std::string sessionID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    std::shared_ptr<MemoryService> memory;
    std::shared_ptr<SchedulerGate> gate = std::make_shared<SchedulerGate>();
    std::shared_ptr<ChatTurnGate> turnGate = std::make_shared<ChatTurnGate>();
    std::shared_ptr<FakeWebClient> web = std::make_shared<FakeWebClient>();
    std::shared_ptr<AgentRunner> agent = std::make_shared<AgentRunner>(6, [this] { return web; });
    std::shared_ptr<ManualWallClock> wallClock =
        std::make_shared<ManualWallClock>(WallClock::TimePoint(std::chrono::seconds(1'800'000'000)));
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<TimerQueue> timers = std::make_shared<TimerQueue>(clock);
};

} // namespace kelvor::testing
