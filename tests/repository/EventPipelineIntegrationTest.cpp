#include "repository/PipelineFixture.h"

#include <sstream>

namespace kelvor::testing {
namespace {

using nlohmann::json;

constexpr int eventCount = 20;

// Every event names Alice; even ones also Kelvor Labs (once as "KL"); event 7 names Bob.
std::string extractionReply(const RawEventInbox& row) {
    const int index = std::stoi(row.title.substr(row.title.find('#') + 1));
    json entities = json::array();
    entities.push_back({{"type", "person"},
                        {"name", "Alice  Jones"},
                        {"description", "Reviews the user's pull requests."},
                        {"aliases", {"AJ"}}});
    if (index % 2 == 0) {
        entities.push_back({{"type", "organization"},
                            {"name", index == 4 ? "KL" : "Kelvor Labs"},
                            {"description", index == 0 ? "The user's employer." : ""},
                            {"aliases", index == 0 ? json{"KL"} : json::array()}});
    }
    if (index == 7) {
        entities.push_back(
            {{"type", "person"}, {"name", "Bob"}, {"description", ""}, {"aliases", json::array()}});
    }
    return json{{"entities", entities}}.dump();
}

// A fresh store; each round queues 20 captured events of one day.
class PipelineStore {
public:
    PipelineStore() : db_(store_.open()), backend_(std::make_shared<FakeLLMBackend>()) {
        Connection::migrate(*db_);
        db_->execute("PRAGMA cache_size = -65536");
        repository_ = std::make_unique<MemoryRepository>(db_, backend_);
        backend_->setDefaultReply(LLMResponse{"Alice reviews the user's pull requests.", {}, std::nullopt});
        driver_ = std::make_unique<PipelineDriver>(*repository_, *backend_, extractionReply);
    }

    void enqueueRound(int round) {
        for (int i = 0; i < eventCount; ++i) {
            const std::string minute = (i < 10 ? "0" : "") + std::to_string(i);
            repository_->enqueueInboxEvent(
                "Code", "2024-05-" + std::to_string(10 + round) + "T09:" + minute + ":00Z",
                "Round " + std::to_string(round) + " review #" + std::to_string(i), "code",
                json{{"repo", "kelvor"}},
                json{{"text", "Alice Jones left review comment " + std::to_string(i) + " on the parser"}});
        }
    }

    // Everything memory holds, without ids and write times, in a stable order.
    std::string memory() const {
        std::ostringstream out;
        const auto dump = [&](const std::string& sql) {
            for (const Row& row : db_->query(sql)) {
                for (const auto& [column, value] : row.values) {
                    out << column << '=';
                    if (const auto text = value.asText()) {
                        out << *text;
                    } else if (const auto integer = value.asInteger()) {
                        out << *integer;
                    } else if (const auto real = value.asReal()) {
                        out << *real;
                    } else if (const auto blob = value.asBlob()) {
                        out << "blob" << blob->size() << ':'
                            << std::hash<std::string>{}(std::string(blob->begin(), blob->end()));
                    }
                    out << ';';
                }
                out << '\n';
            }
        };
        dump("SELECT app_name, occurred_at, title, category, critical_data_json, large_data_json, "
             "reference_score "
             "FROM raw_events ORDER BY occurred_at");
        dump("SELECT e.occurred_at, f.searchable_text FROM raw_events e JOIN fts_raw_events f ON f.rowid = "
             "e.id "
             "ORDER BY e.occurred_at");
        dump("SELECT e.occurred_at, v.app_name, v.occurred_day, v.category, v.embedding FROM raw_events e "
             "JOIN vec_raw_events v ON v.event_id = e.id ORDER BY e.occurred_at");
        dump("SELECT type, name, description, aliases_json, metadata_json, first_seen_date, last_seen_date, "
             "reference_score, promoted_at IS NOT NULL AS promoted FROM entities ORDER BY type, name");
        dump("SELECT e.name, f.searchable_text, v.embedding FROM entities e "
             "JOIN fts_entities f ON f.entity_id = e.id JOIN vec_entities v ON v.entity_id = e.id ORDER BY "
             "e.name");
        dump("SELECT a.alias, a.type, e.name FROM entity_aliases a JOIN entities e ON e.id = a.entity_id "
             "ORDER BY a.alias, a.type");
        dump("SELECT r.occurred_at, e.name, l.extracted_name, l.extracted_type FROM event_entities l "
             "JOIN raw_events r ON r.id = l.event_id JOIN entities e ON e.id = l.entity_id "
             "ORDER BY r.occurred_at, e.name");
        for (const char* staging : {"raw_event_inbox", "event_entity_extractions", "event_write_intents",
                                    "entity_write_intents", "event_pipeline_attempts"}) {
            out << staging << ':'
                << db_->scalar(std::string("SELECT COUNT(*) FROM ") + staging)->asInteger().value_or(-1)
                << '\n';
        }
        return out.str();
    }

    TestStore store_;
    std::shared_ptr<Database> db_;
    std::shared_ptr<FakeLLMBackend> backend_;
    std::unique_ptr<MemoryRepository> repository_;
    std::unique_ptr<PipelineDriver> driver_;
};

// Stage boundaries a round of 20 events passes: per row the summary, extraction,
// staging and preparation, then one per projected row and per projected intent
// (Alice, Kelvor Labs, Bob).
constexpr int boundariesPerRound = 4 * eventCount + eventCount + 3;
// One crash point of each kind: inside the first row's stages, in a later row's
// staging, before, during and at the end of projection.
const std::vector<int> crashPoints = {
    0, 1, 2, 3, 4 * 5 + 2, 4 * eventCount, 4 * eventCount + 7, boundariesPerRound - 1};

TEST(EventPipelineIntegrationTest, TwentyCapturedEventsBecomeSearchableMemory) {
    PipelineStore store;
    store.enqueueRound(0);
    auto& repository = *store.repository_;
    const auto result = store.driver_->runOnce().value();
    EXPECT_EQ(result.finalizedEvents, eventCount);
    EXPECT_EQ(result.finalizedEntities, 3);
    EXPECT_EQ(result.droppedStaleIntents, 0);
    EXPECT_EQ(repository.countInboxEvents(), 0);

    const auto events = repository.hybridSearchEvents("review comment 13", 3, std::nullopt, std::nullopt,
                                                      std::vector<std::string>{"code"});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event.title, "Round 0 review #13");
    EXPECT_TRUE(events[0].vecRank && events[0].ftsRank);

    // Alice (20 events) and Kelvor Labs (10) are promoted; Bob (1) incubates.
    const auto people = repository.hybridSearchEntities("alice", 5, std::string("person"));
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].entity.name, "alice jones");
    EXPECT_EQ(people[0].entity.description, "Alice reviews the user's pull requests.");
    EXPECT_EQ(people[0].entity.aliases, (std::vector<std::string>{"aj"}));
    EXPECT_EQ(people[0].entity.referenceScore, 1.0);
    const auto organizations = repository.hybridSearchEntities("kelvor", 5, std::string("organization"));
    ASSERT_EQ(organizations.size(), 1u);
    EXPECT_EQ(organizations[0].entity.description, "The user's employer.");
    EXPECT_TRUE(repository.hybridSearchEntities("bob", 5, std::nullopt, HybridSearchMode::lexical).empty());
    EXPECT_EQ(repository.recentEntities(std::string("person"), 10).size(), 2u);

    // Aliases are indexed: "kl" was extracted once as the organisation's name.
    repository.transaction([&](MemoryRepository::Transaction& tx) {
        const auto match = repository.findEntity(tx, "organization", "kl", {});
        ASSERT_TRUE(match.row);
        EXPECT_EQ(match.row->string("name"), "kelvor labs");
        EXPECT_TRUE(match.viaAlias);
    });
    EXPECT_EQ(
        store.db_->scalar("SELECT COUNT(*) FROM event_entities WHERE extracted_name = 'kl'")->asInteger(), 1);
}

// Runs that stop dead at stage boundaries, and one whose finalisation fails,
// resume on the next claim and leave exactly the memory of runs that never
// stopped. Each round files one day of events into the same store.
TEST(EventPipelineIntegrationTest, ResumingAfterACrashGivesTheSameMemory) {
    const int rounds = static_cast<int>(crashPoints.size()) + 1;
    PipelineStore calm;
    for (int round = 0; round < rounds; ++round) {
        calm.enqueueRound(round);
        calm.driver_->crashAfter(std::nullopt);
        calm.driver_->runToEnd();
        EXPECT_EQ(calm.driver_->boundariesPassed(), boundariesPerRound);
    }

    PipelineStore crashing;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        crashing.enqueueRound(round);
        if (round < static_cast<int>(crashPoints.size())) {
            crashing.driver_->crashAfter(crashPoints[static_cast<std::size_t>(round)]);
            EXPECT_THROW(crashing.driver_->runOnce(), PipelineDriver::SimulatedCrash);
        } else {
            crashing.db_->execute("CREATE TEMP TRIGGER crash BEFORE INSERT ON event_entities BEGIN SELECT "
                                  "RAISE(ABORT, 'crash'); END");
            EXPECT_THROW(crashing.driver_->runOnce(), DatabaseError);
            crashing.db_->execute("DROP TRIGGER crash");
        }
        crashing.driver_->crashAfter(std::nullopt);
        crashing.driver_->runToEnd();
    }
    EXPECT_EQ(crashing.memory(), calm.memory());
}

} // namespace
} // namespace kelvor::testing
