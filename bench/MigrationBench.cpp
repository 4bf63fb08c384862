// The first start after an upgrade: opening and migrating a store of 60,000 events
// in the oldest layout, whose events are rebuilt and all need full-text rows. The
// legacy store is built once and kept in the temporary folder; every run migrates
// a fresh copy of it.
#include "store/Connection.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

namespace kelvor {
namespace {

namespace fs = std::filesystem;

constexpr int eventCount = 60'000;
const std::string key(64, 'c');

fs::path legacyStore() {
    const fs::path path = fs::temp_directory_path() / "kelvor-migration-bench-legacy.db";
    const auto db = Connection::openWriter(path.string(), key);
    db->execute(
        "CREATE TABLE IF NOT EXISTS raw_events (id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT "
        "NULL, occurred_at TEXT NOT NULL, title TEXT NOT NULL, critical_data_json TEXT NOT NULL "
        "DEFAULT '{}', large_data_json TEXT NOT NULL DEFAULT '{}')");
    if (db->scalar("SELECT count(*) FROM raw_events")->asInteger() != eventCount) {
        db->execute("DELETE FROM raw_events");
        db->transaction([&] {
            for (int i = 0; i < eventCount; ++i) {
                const nlohmann::json critical = {{"app", i % 3 == 0 ? "Mail" : "Safari"},
                                                 {"url", "https://example.org/" + std::to_string(i)}};
                const nlohmann::json large = {
                    {"text",
                     "page " + std::to_string(i) + " about quarterly planning, budgets and the roadmap"}};
                db->run("INSERT INTO raw_events (source, occurred_at, title, critical_data_json, "
                        "large_data_json) "
                        "VALUES ('Browser', '2024-04-08T09:00:00Z', ?, ?, ?)",
                        {"Page " + std::to_string(i), critical.dump(), large.dump()});
            }
        });
        db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return path;
}

void BM_MigrateLegacyStore(benchmark::State& state) {
    const fs::path legacy = legacyStore();
    const fs::path copy =
        fs::temp_directory_path() / ("kelvor-migration-bench-" + std::to_string(::getpid()) + ".db");
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::remove(copy.string() + suffix);
        }
        fs::copy_file(legacy, copy);
        state.ResumeTiming();
        const auto db = Connection::openWriter(copy.string(), key);
        Connection::migrate(*db);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(copy.string() + suffix);
    }
}

BENCHMARK(BM_MigrateLegacyStore)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace
} // namespace kelvor
